// The web view's context menu: WebKit's items named as the core names them
// (core/context_menu.h), and only those it does not remove.
#include "core/context_menu.h"

#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/native.h"

namespace tandrel::shell {
namespace {

MenuItem item_of(WebKitContextMenuAction action) noexcept {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return MenuItem::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return MenuItem::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return MenuItem::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return MenuItem::copy_link_address;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return MenuItem::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return MenuItem::save_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return MenuItem::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return MenuItem::copy_image_address;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return MenuItem::open_frame_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return MenuItem::back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return MenuItem::forward;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return MenuItem::stop;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return MenuItem::reload;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuItem::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuItem::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuItem::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return MenuItem::paste_as_plain_text;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return MenuItem::delete_selection;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuItem::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return MenuItem::spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
            return MenuItem::input_method;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return MenuItem::inspect_element;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return MenuItem::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
            return MenuItem::copy_media_address;
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return MenuItem::media_controls;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return MenuItem::save_media;
        default:
            // No action, the program's own (none are added) and whatever a
            // later WebKit brings.
            return MenuItem::other;
    }
}

// The address an item acts on, by what it is about.
const char* target_of(MenuItem item, WebKitHitTestResult* hit) noexcept {
    switch (item) {
        case MenuItem::open_link:
        case MenuItem::open_link_in_new_window:
        case MenuItem::download_link:
        case MenuItem::copy_link_address:
            return webkit_hit_test_result_get_link_uri(hit);
        case MenuItem::open_image_in_new_window:
        case MenuItem::save_image:
        case MenuItem::copy_image:
        case MenuItem::copy_image_address:
            return webkit_hit_test_result_get_image_uri(hit);
        case MenuItem::open_media_in_new_window:
        case MenuItem::save_media:
        case MenuItem::copy_media_address:
            return webkit_hit_test_result_get_media_uri(hit);
        default:
            return nullptr;
    }
}

bool allowed(const NavigationFilter& allows, const char* address) {
    if (address == nullptr || !allows) return false;
    auto parsed = parse_url(address);
    return parsed && allows(*parsed);
}

bool is_separator(WebKitContextMenuItem* item) noexcept {
    return webkit_context_menu_item_is_separator(item) != FALSE;
}

// Separators at either end or after another separator, left where items
// were taken out.
void tidy_separators(WebKitContextMenu* menu) {
    bool last_was_separator = true;  // nothing before the first item
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* node = items; node != nullptr;) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        node = node->next;
        if (is_separator(item) && (last_was_separator || node == nullptr)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        last_was_separator = is_separator(item);
    }
    const guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_last(menu);
        if (is_separator(last)) webkit_context_menu_remove(menu, last);
    }
}

// Takes out of `menu`, and of its submenus, what the rule does not keep.
// Whether anything is left.
bool keep_what_the_rule_keeps(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                              const NavigationFilter& allows) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        if (is_separator(item)) continue;
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
            if (!keep_what_the_rule_keeps(submenu, hit, allows)) {
                webkit_context_menu_remove(menu, item);
            }
            continue;
        }
        // An item to hand over is a download item, which the window's
        // downloads replace with one that hands a refused address over.
        const MenuItem named = item_of(webkit_context_menu_item_get_stock_action(item));
        if (menu_item_verdict(named, allowed(allows, target_of(named, hit))) ==
            MenuVerdict::remove) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    tidy_separators(menu);
    return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer data) noexcept {
    try {
        const auto& allows = *static_cast<const NavigationFilter*>(data);
        // An empty menu is not shown at all.
        if (!keep_what_the_rule_keeps(menu, hit, allows)) return TRUE;
        // What is left of the download items saves as the window's
        // downloads do.
        route_menu_downloads(web_view, menu, hit);
        return FALSE;
    } catch (...) {
        return TRUE;  // no menu rather than one that was not checked
    }
}

void delete_filter(gpointer data, GClosure*) noexcept {
    delete static_cast<NavigationFilter*>(data);
}

}  // namespace

void connect_context_menu(WebKitWebView* web_view, NavigationFilter allows) {
    g_signal_connect_data(web_view, "context-menu", G_CALLBACK(on_context_menu),
                          new NavigationFilter(std::move(allows)), delete_filter, GConnectFlags{});
}

}  // namespace tandrel::shell
