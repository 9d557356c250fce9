// The context menu of the window, by one rule for every shell: no item
// opens a window, replaces the page with a bare resource or inspects it, and
// an item that saves an address (a link, an image, a video) fetches it only
// when the allow-list admits that address: a refused one is handed over to
// the desktop instead, as a refused download is. Each shell names its
// platform's items as MenuItem and applies menu_item_verdict.
#pragma once

#include <cstdint>

namespace tandrel {

enum class MenuItem : std::uint8_t {
    // On a link
    open_link,                // in place: a navigation, which the allow-list decides
    open_link_in_new_window,  // a second window, or the page replaced by another
    download_link,
    copy_link_address,
    // On an image, a video or an audio element
    open_image_in_new_window,
    save_image,
    copy_image,
    copy_image_address,
    open_media_in_new_window,
    save_media,
    copy_media_address,
    media_controls,  // play, pause, mute, loop, full screen, controls
    // On a frame and on the page
    open_frame_in_new_window,
    back,
    forward,
    stop,
    reload,
    print,
    save_page,
    // Editing
    undo,
    redo,
    cut,
    copy,
    paste,
    paste_as_plain_text,
    select_all,
    delete_selection,
    spelling,      // suggestions, ignore, learn, the spelling and grammar checks
    input_method,  // emoji and special characters, input methods, text direction
    // Tools of the engine's own: the inspector, sharing, web capture, QR codes
    inspect_element,
    share,
    // Anything the shell cannot name
    other,
};

// What the menu does with an item.
enum class MenuVerdict : std::uint8_t {
    keep,       // as the engine offers it
    remove,     // not offered
    hand_over,  // offered, but choosing it hands its address to the desktop, unfetched
};

// The verdict on `item`. `target_allowed`: whether the allow-list admits the
// address the item acts on (its link, image or media); false when it has
// none. Items that act on no address ignore it.
MenuVerdict menu_item_verdict(MenuItem item, bool target_allowed) noexcept;

// Whether `item` stays as the engine offers it: for a shell that cannot
// make an item hand its address over, an item to hand over is not offered.
bool keeps_menu_item(MenuItem item, bool target_allowed) noexcept;

}  // namespace tandrel
