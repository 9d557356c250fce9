// The context menu's one rule: nothing that opens a window, shows a bare
// resource or inspects; what acts on an address only for addresses the
// allow-list admits.
#include "core/context_menu.h"

#include <gtest/gtest.h>

#include <string_view>

#include "../support/row_name.h"

namespace tandrel {
namespace {

struct MenuRow {
    std::string_view name;
    MenuItem item;
    bool kept_for_allowed;  // the item's address is admitted (or it has none)
    bool kept_for_refused;  // the item's address is refused
};

void PrintTo(const MenuRow& row, std::ostream* out) { *out << row.name; }

class Menu : public testing::TestWithParam<MenuRow> {};

TEST_P(Menu, Keeps) {
    const MenuRow& row = GetParam();
    EXPECT_EQ(keeps_menu_item(row.item, true), row.kept_for_allowed) << "allowed address";
    EXPECT_EQ(keeps_menu_item(row.item, false), row.kept_for_refused) << "refused address";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Menu,
    testing::Values(
        // Opened in place, the link is a navigation the allow-list decides.
        MenuRow{"open link", MenuItem::open_link, true, true},
        MenuRow{"open link in new window", MenuItem::open_link_in_new_window, false, false},
        MenuRow{"download linked file", MenuItem::download_link, true, false},
        MenuRow{"copy link address", MenuItem::copy_link_address, true, true},
        MenuRow{"open image in new window", MenuItem::open_image_in_new_window, false, false},
        MenuRow{"save image", MenuItem::save_image, true, false},
        MenuRow{"copy image", MenuItem::copy_image, true, true},
        MenuRow{"copy image address", MenuItem::copy_image_address, true, true},
        MenuRow{"open video in new window", MenuItem::open_media_in_new_window, false, false},
        MenuRow{"save video", MenuItem::save_media, true, false},
        MenuRow{"copy video address", MenuItem::copy_media_address, true, true},
        MenuRow{"media controls", MenuItem::media_controls, true, true},
        MenuRow{"open frame in new window", MenuItem::open_frame_in_new_window, false, false},
        MenuRow{"back", MenuItem::back, true, true},
        MenuRow{"forward", MenuItem::forward, true, true},
        MenuRow{"stop", MenuItem::stop, true, true},
        MenuRow{"reload", MenuItem::reload, true, true},
        MenuRow{"print", MenuItem::print, true, true},
        MenuRow{"save page", MenuItem::save_page, true, true},
        MenuRow{"undo", MenuItem::undo, true, true}, MenuRow{"redo", MenuItem::redo, true, true},
        MenuRow{"cut", MenuItem::cut, true, true}, MenuRow{"copy", MenuItem::copy, true, true},
        MenuRow{"paste", MenuItem::paste, true, true},
        MenuRow{"paste as plain text", MenuItem::paste_as_plain_text, true, true},
        MenuRow{"select all", MenuItem::select_all, true, true},
        MenuRow{"delete", MenuItem::delete_selection, true, true},
        MenuRow{"spelling", MenuItem::spelling, true, true},
        MenuRow{"input methods and emoji", MenuItem::input_method, true, true},
        MenuRow{"inspect element", MenuItem::inspect_element, false, false},
        MenuRow{"share", MenuItem::share, false, false},
        // What a shell cannot name may open anything: it goes.
        MenuRow{"an item nobody named", MenuItem::other, false, false}),
    test::row_name<MenuRow>);

// A value outside the enumeration (a shell's bad cast) is refused, not
// undefined.
TEST(MenuRule, AnItemOutsideTheListGoes) {
    EXPECT_FALSE(keeps_menu_item(static_cast<MenuItem>(0xFF), true));
}

}  // namespace
}  // namespace tandrel
