// The context menu of the window, by one rule for every shell: no item
// opens a window, replaces the page with a bare resource or inspects it, and
// an item that acts on an address (a link, an image, a video) is offered
// only when the allow-list admits that address. Each shell names its
// platform's items as MenuItem and keeps those that keeps_menu_item keeps.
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

// Whether the menu keeps `item`. `target_allowed`: whether the allow-list
// admits the address the item acts on (its link, image or media); false
// when it has none. Items that act on no address ignore it.
bool keeps_menu_item(MenuItem item, bool target_allowed) noexcept;

}  // namespace tandrel
