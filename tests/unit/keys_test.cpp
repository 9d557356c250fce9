// The window's keys and mouse buttons: one table for every shell.
#include "core/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../support/row_name.h"

namespace tandrel {
namespace {

// The table builds its key presses from these constants. A designated initializer leaves the
// members it does not mention at their defaults, so each constant writes down just the keys that
// are held, and NONE writes down no key.
constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};
constexpr Modifiers CTRL_ALT{.ctrl = true, .alt = true};
constexpr Modifiers SUPER{.super = true};

// One key press with the action it must give. The name is more than a label: row_name builds the
// test's name from it, and gtest needs a different test name for each row.
struct KeyRow {
    std::string_view name;
    Key key;
    Modifiers modifiers;
    WindowAction action;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// KeyRow. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const KeyRow& row, std::ostream* out) { *out << row.name; }

class Keys : public testing::TestWithParam<KeyRow> {};

// Both actions go through describe, so a failure shows two readable texts. The std::string on one
// side makes this a comparison of characters and not of pointers. Two actions with the same
// description would pass as equal here.
TEST_P(Keys, Act) {
    const KeyRow& row = GetParam();
    EXPECT_EQ(describe(key_action(row.key, row.modifiers)), std::string(describe(row.action)));
}

// The rows keep two kinds of refusal apart: nothing and page. F12 alone expects nothing, while
// Ctrl+F12 expects page, because the extra modifier makes it a different key. In the same way
// Ctrl+C expects page and Ctrl+Shift+C expects nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    testing::Values(
        KeyRow{"F5 reloads", Key::f5, NONE, WindowAction::reload},
        KeyRow{"Ctrl+R reloads", Key::r, CTRL, WindowAction::reload},
        KeyRow{"the keyboard's refresh key reloads", Key::browser_refresh, NONE,
               WindowAction::reload},
        KeyRow{"Ctrl+F5 bypasses the cache", Key::f5, CTRL, WindowAction::reload_bypassing_cache},
        KeyRow{"Shift+F5 bypasses the cache", Key::f5, SHIFT, WindowAction::reload_bypassing_cache},
        KeyRow{"Ctrl+Shift+R bypasses the cache", Key::r, CTRL_SHIFT,
               WindowAction::reload_bypassing_cache},
        KeyRow{"Alt+Left goes back", Key::left, ALT, WindowAction::back},
        KeyRow{"the keyboard's back key goes back", Key::browser_back, NONE, WindowAction::back},
        KeyRow{"Alt+Right goes forward", Key::right, ALT, WindowAction::forward},
        KeyRow{"the keyboard's forward key goes forward", Key::browser_forward, NONE,
               WindowAction::forward},
        KeyRow{"Ctrl+F finds", Key::f, CTRL, WindowAction::find},
        KeyRow{"F3 finds the next", Key::f3, NONE, WindowAction::find_next},
        KeyRow{"Ctrl+G finds the next", Key::g, CTRL, WindowAction::find_next},
        KeyRow{"Shift+F3 finds the previous", Key::f3, SHIFT, WindowAction::find_previous},
        KeyRow{"Ctrl+Shift+G finds the previous", Key::g, CTRL_SHIFT, WindowAction::find_previous},
        KeyRow{"Ctrl+P prints", Key::p, CTRL, WindowAction::print},
        KeyRow{"Ctrl+W closes", Key::w, CTRL, WindowAction::close},
        KeyRow{"Ctrl+Q closes", Key::q, CTRL, WindowAction::close},
        KeyRow{"F12 opens no developer tools", Key::f12, NONE, WindowAction::nothing},
        KeyRow{"Ctrl+Shift+I opens no inspector", Key::i, CTRL_SHIFT, WindowAction::nothing},
        KeyRow{"Ctrl+Shift+J opens no console", Key::j, CTRL_SHIFT, WindowAction::nothing},
        KeyRow{"Ctrl+Shift+C inspects no element", Key::c, CTRL_SHIFT, WindowAction::nothing},
        KeyRow{"Ctrl+Shift+D opens no toolkit inspector", Key::d, CTRL_SHIFT,
               WindowAction::nothing},
        // Modifiers match exactly: one held too many or too few is another key.
        KeyRow{"R alone is the page's", Key::r, NONE, WindowAction::page},
        KeyRow{"Ctrl+Alt+R is the page's", Key::r, CTRL_ALT, WindowAction::page},
        KeyRow{"Super+R is the desktop's, not ours", Key::r, SUPER, WindowAction::page},
        KeyRow{"Left alone moves the caret", Key::left, NONE, WindowAction::page},
        KeyRow{"Ctrl+Left moves by words", Key::left, CTRL, WindowAction::page},
        KeyRow{"Alt+Shift+Left is the page's", Key::left, Modifiers{.shift = true, .alt = true},
               WindowAction::page},
        KeyRow{"Ctrl+C copies in the page", Key::c, CTRL, WindowAction::page},
        KeyRow{"Ctrl+I is the page's italic", Key::i, CTRL, WindowAction::page},
        KeyRow{"Ctrl+Shift+W is not close", Key::w, CTRL_SHIFT, WindowAction::page},
        KeyRow{"Ctrl+Shift+P is the page's", Key::p, CTRL_SHIFT, WindowAction::page},
        KeyRow{"F alone is typed", Key::f, NONE, WindowAction::page},
        KeyRow{"Ctrl+F12 is the page's", Key::f12, CTRL, WindowAction::page},
        KeyRow{"any other key is the page's", Key::other, CTRL, WindowAction::page},
        KeyRow{"any other key alone is the page's", Key::other, NONE, WindowAction::page}),
    test::row_name<KeyRow>);

// Button numbers are plain unsigned values here, so a number that has no action of its own still
// needs an answer, and that answer is page.
TEST(MouseButtons, TheSideButtonsGoBackAndForwardAndTheRestAreThePages) {
    EXPECT_EQ(button_action(8), WindowAction::back);
    EXPECT_EQ(button_action(9), WindowAction::forward);
    // The list holds the direct neighbours of 8 and 9, which are 7 and 10, and both ends of a
    // 32-bit unsigned range. A range check that is off by one, or a narrowing of the number, would
    // show up here.
    for (const unsigned button : {0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U, 10U, 0xFFFFFFFFU}) {
        EXPECT_EQ(button_action(button), WindowAction::page) << button;
    }
}

}  // namespace
}  // namespace tandrel
