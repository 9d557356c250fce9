// The keys and mouse buttons of the window, one table for every shell: what
// a browser's app window does with them. Each shell turns its platform's key
// or button into a Key and Modifiers (or a button number), asks here, and
// carries the action out; anything not in the table goes to the page.
#pragma once

#include <cstdint>

namespace tandrel {

// The keys the table names, by what the key means rather than where it is:
// letters by their lower-case letter whatever the layout's shift state, the
// browser keys of multimedia keyboards by their meaning. Every other key is
// `other`.
enum class Key : std::uint8_t {
    other,
    c,
    d,
    f,
    g,
    i,
    j,
    p,
    q,
    r,
    w,
    f3,
    f5,
    f12,
    left,
    right,
    browser_back,
    browser_forward,
    browser_refresh,
};

// The modifier keys held with a key; Caps Lock, Num Lock and the like are
// not modifiers here.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// What the window does. `page`: nothing, the key goes to the page as it
// came. `nothing`: the window takes the key and nobody acts on it (the
// developer tools stay off, and no page gets the key either, as in a
// browser, where these keys never reach a page).
enum class WindowAction : std::uint8_t {
    page,
    nothing,
    reload,
    reload_bypassing_cache,
    back,
    forward,
    find,
    find_next,
    find_previous,
    print,
    close,
};

// The action of `key` pressed with exactly `modifiers`.
WindowAction key_action(Key key, Modifiers modifiers) noexcept;

// The action of a mouse button pressed with no modifier, numbered as X11
// and GDK number them: 8 is the side button for back, 9 the one for forward
// (Windows' XBUTTON1 and XBUTTON2). Every other button goes to the page.
WindowAction button_action(unsigned button) noexcept;

// What each action is called, for messages and test names.
const char* describe(WindowAction action) noexcept;

}  // namespace tandrel
