#include "core/keys.h"

#include <array>

namespace tandrel {
namespace {

constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};

struct Binding {
    Key key;
    Modifiers modifiers;
    WindowAction action;
};

// A browser's app window: reload, back and forward, find in the page, print
// and close. Zoom and the keys that open a window or a tab are not here: the
// web view does nothing with them and the page may use them. The developer
// tools' keys are taken from the page, as a browser takes them, and do
// nothing; Ctrl+Shift+D is GTK's own inspector.
constexpr std::array BINDINGS = {
    Binding{Key::f5, NONE, WindowAction::reload},
    Binding{Key::r, CTRL, WindowAction::reload},
    Binding{Key::browser_refresh, NONE, WindowAction::reload},
    Binding{Key::f5, CTRL, WindowAction::reload_bypassing_cache},
    Binding{Key::f5, SHIFT, WindowAction::reload_bypassing_cache},
    Binding{Key::r, CTRL_SHIFT, WindowAction::reload_bypassing_cache},
    Binding{Key::left, ALT, WindowAction::back},
    Binding{Key::browser_back, NONE, WindowAction::back},
    Binding{Key::right, ALT, WindowAction::forward},
    Binding{Key::browser_forward, NONE, WindowAction::forward},
    Binding{Key::f, CTRL, WindowAction::find},
    Binding{Key::f3, NONE, WindowAction::find_next},
    Binding{Key::g, CTRL, WindowAction::find_next},
    Binding{Key::f3, SHIFT, WindowAction::find_previous},
    Binding{Key::g, CTRL_SHIFT, WindowAction::find_previous},
    Binding{Key::p, CTRL, WindowAction::print},
    Binding{Key::w, CTRL, WindowAction::close},
    Binding{Key::q, CTRL, WindowAction::close},
    Binding{Key::f12, NONE, WindowAction::nothing},
    Binding{Key::i, CTRL_SHIFT, WindowAction::nothing},
    Binding{Key::j, CTRL_SHIFT, WindowAction::nothing},
    Binding{Key::c, CTRL_SHIFT, WindowAction::nothing},
    Binding{Key::d, CTRL_SHIFT, WindowAction::nothing},
};

}  // namespace

WindowAction key_action(Key key, Modifiers modifiers) noexcept {
    if (key == Key::other) return WindowAction::page;
    for (const Binding& binding : BINDINGS) {
        if (binding.key == key && binding.modifiers == modifiers) return binding.action;
    }
    return WindowAction::page;
}

WindowAction button_action(unsigned button) noexcept {
    switch (button) {
        case 8:
            return WindowAction::back;
        case 9:
            return WindowAction::forward;
        default:
            return WindowAction::page;
    }
}

const char* describe(WindowAction action) noexcept {
    switch (action) {
        case WindowAction::page:
            return "to the page";
        case WindowAction::nothing:
            return "nothing";
        case WindowAction::reload:
            return "reload";
        case WindowAction::reload_bypassing_cache:
            return "reload bypassing the cache";
        case WindowAction::back:
            return "back";
        case WindowAction::forward:
            return "forward";
        case WindowAction::find:
            return "find";
        case WindowAction::find_next:
            return "find next";
        case WindowAction::find_previous:
            return "find previous";
        case WindowAction::print:
            return "print";
        case WindowAction::close:
            return "close";
    }
    return "unknown";
}

}  // namespace tandrel
