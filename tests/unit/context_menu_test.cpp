// The context menu's one rule: nothing that opens a window, shows a bare
// resource or inspects; what saves an address fetches it only when the
// allow-list admits it, and hands it over otherwise.
#include "core/context_menu.h"

#include <gtest/gtest.h>

#include <string_view>

#include "../support/row_name.h"

namespace tandrel {
namespace {

constexpr MenuVerdict KEEP = MenuVerdict::keep;
constexpr MenuVerdict REMOVE = MenuVerdict::remove;
constexpr MenuVerdict HAND_OVER = MenuVerdict::hand_over;

struct MenuRow {
    std::string_view name;
    MenuItem item;
    MenuVerdict for_allowed;  // the item's address is admitted (or it has none)
    MenuVerdict for_refused;  // the item's address is refused
};

const char* text(MenuVerdict verdict) {
    switch (verdict) {
        case MenuVerdict::keep:
            return "keep";
        case MenuVerdict::remove:
            return "remove";
        case MenuVerdict::hand_over:
            return "hand over";
    }
    return "unknown";
}

void PrintTo(const MenuRow& row, std::ostream* out) { *out << row.name; }

class Menu : public testing::TestWithParam<MenuRow> {};

TEST_P(Menu, Verdict) {
    const MenuRow& row = GetParam();
    EXPECT_STREQ(text(menu_item_verdict(row.item, true)), text(row.for_allowed))
        << "allowed address";
    EXPECT_STREQ(text(menu_item_verdict(row.item, false)), text(row.for_refused))
        << "refused address";
    // A shell that cannot hand an item's address over offers it only as it is.
    EXPECT_EQ(keeps_menu_item(row.item, true), row.for_allowed == KEEP);
    EXPECT_EQ(keeps_menu_item(row.item, false), row.for_refused == KEEP);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Menu,
    testing::Values(
        // Opened in place, the link is a navigation the allow-list decides.
        MenuRow{"open link", MenuItem::open_link, KEEP, KEEP},
        MenuRow{"open link in new window", MenuItem::open_link_in_new_window, REMOVE, REMOVE},
        MenuRow{"download linked file", MenuItem::download_link, KEEP, HAND_OVER},
        MenuRow{"copy link address", MenuItem::copy_link_address, KEEP, KEEP},
        MenuRow{"open image in new window", MenuItem::open_image_in_new_window, REMOVE, REMOVE},
        MenuRow{"save image", MenuItem::save_image, KEEP, HAND_OVER},
        MenuRow{"copy image", MenuItem::copy_image, KEEP, KEEP},
        MenuRow{"copy image address", MenuItem::copy_image_address, KEEP, KEEP},
        MenuRow{"open video in new window", MenuItem::open_media_in_new_window, REMOVE, REMOVE},
        MenuRow{"save video", MenuItem::save_media, KEEP, HAND_OVER},
        MenuRow{"copy video address", MenuItem::copy_media_address, KEEP, KEEP},
        MenuRow{"media controls", MenuItem::media_controls, KEEP, KEEP},
        MenuRow{"open frame in new window", MenuItem::open_frame_in_new_window, REMOVE, REMOVE},
        MenuRow{"back", MenuItem::back, KEEP, KEEP},
        MenuRow{"forward", MenuItem::forward, KEEP, KEEP},
        MenuRow{"stop", MenuItem::stop, KEEP, KEEP},
        MenuRow{"reload", MenuItem::reload, KEEP, KEEP},
        MenuRow{"print", MenuItem::print, KEEP, KEEP},
        MenuRow{"save page", MenuItem::save_page, KEEP, KEEP},
        MenuRow{"undo", MenuItem::undo, KEEP, KEEP}, MenuRow{"redo", MenuItem::redo, KEEP, KEEP},
        MenuRow{"cut", MenuItem::cut, KEEP, KEEP}, MenuRow{"copy", MenuItem::copy, KEEP, KEEP},
        MenuRow{"paste", MenuItem::paste, KEEP, KEEP},
        MenuRow{"paste as plain text", MenuItem::paste_as_plain_text, KEEP, KEEP},
        MenuRow{"select all", MenuItem::select_all, KEEP, KEEP},
        MenuRow{"delete", MenuItem::delete_selection, KEEP, KEEP},
        MenuRow{"spelling", MenuItem::spelling, KEEP, KEEP},
        MenuRow{"input methods and emoji", MenuItem::input_method, KEEP, KEEP},
        MenuRow{"inspect element", MenuItem::inspect_element, REMOVE, REMOVE},
        MenuRow{"share", MenuItem::share, REMOVE, REMOVE},
        // What a shell cannot name may open anything: it goes.
        MenuRow{"an item nobody named", MenuItem::other, REMOVE, REMOVE}),
    test::row_name<MenuRow>);

// A value outside the enumeration (a shell's bad cast) is refused, not
// undefined.
TEST(MenuRule, AnItemOutsideTheListGoes) {
    EXPECT_EQ(menu_item_verdict(static_cast<MenuItem>(0xFF), true), MenuVerdict::remove);
    EXPECT_FALSE(keeps_menu_item(static_cast<MenuItem>(0xFF), true));
}

}  // namespace
}  // namespace tandrel
