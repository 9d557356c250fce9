#include "core/context_menu.h"

namespace tandrel {

MenuVerdict menu_item_verdict(MenuItem item, bool target_allowed) noexcept {
    constexpr MenuVerdict keep = MenuVerdict::keep;
    constexpr MenuVerdict remove = MenuVerdict::remove;
    switch (item) {
        // A link opened in place is a navigation like a click, decided by
        // the allow-list there: a refused one is handed over.
        case MenuItem::open_link:
            return keep;
        // Only what the allow-list admits is fetched into a file; a refused
        // address is not fetched at all but handed over, as a download of
        // it is.
        case MenuItem::download_link:
        case MenuItem::save_image:
        case MenuItem::save_media:
            return target_allowed ? keep : MenuVerdict::hand_over;
        // A window of its own, or the page replaced by the bare resource.
        case MenuItem::open_link_in_new_window:
        case MenuItem::open_image_in_new_window:
        case MenuItem::open_media_in_new_window:
        case MenuItem::open_frame_in_new_window:
        case MenuItem::inspect_element:
        case MenuItem::share:
        case MenuItem::other:
            return remove;
        // Copying an image or an address fetches nothing; the page's own history, its
        // printing and saving, editing and the media's controls stay in the
        // window.
        case MenuItem::copy_image:
        case MenuItem::copy_link_address:
        case MenuItem::copy_image_address:
        case MenuItem::copy_media_address:
        case MenuItem::media_controls:
        case MenuItem::back:
        case MenuItem::forward:
        case MenuItem::stop:
        case MenuItem::reload:
        case MenuItem::print:
        case MenuItem::save_page:
        case MenuItem::undo:
        case MenuItem::redo:
        case MenuItem::cut:
        case MenuItem::copy:
        case MenuItem::paste:
        case MenuItem::paste_as_plain_text:
        case MenuItem::select_all:
        case MenuItem::delete_selection:
        case MenuItem::spelling:
        case MenuItem::input_method:
            return keep;
    }
    return remove;
}

bool keeps_menu_item(MenuItem item, bool target_allowed) noexcept {
    return menu_item_verdict(item, target_allowed) == MenuVerdict::keep;
}

}  // namespace tandrel
