// The context menu on WebView2: the runtime's menu without the items the
// menu rule does not keep.
#include "core/context_menu.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

// Which address of the menu's target an item acts on.
enum class Acts : std::uint8_t { nothing, link, source };

struct NamedItem {
    std::wstring_view name;
    MenuItem item;
    Acts acts;
};

// The runtime's unlocalised names of its menu items, as the table of the
// menu rule names them. A name not here is MenuItem::other, which the menu
// loses: an item the window cannot name (an extension's, a new one of the
// runtime's) is not offered.
constexpr NamedItem MENU_ITEM_NAMES[] = {
    {L"openLinkInNewWindow", MenuItem::open_link_in_new_window, Acts::link},
    {L"saveLinkAs", MenuItem::download_link, Acts::link},
    {L"copyLinkLocation", MenuItem::copy_link_address, Acts::link},
    {L"copyLinkToHighlight", MenuItem::copy, Acts::nothing},
    {L"saveImageAs", MenuItem::save_image, Acts::source},
    {L"copyImage", MenuItem::copy_image, Acts::source},
    {L"copyImageLocation", MenuItem::copy_image_address, Acts::source},
    {L"saveMediaAs", MenuItem::save_media, Acts::source},
    {L"copyLink", MenuItem::copy_media_address, Acts::source},
    {L"back", MenuItem::back, Acts::nothing},
    {L"forward", MenuItem::forward, Acts::nothing},
    {L"reload", MenuItem::reload, Acts::nothing},
    {L"saveAs", MenuItem::save_page, Acts::nothing},
    {L"print", MenuItem::print, Acts::nothing},
    {L"undo", MenuItem::undo, Acts::nothing},
    {L"redo", MenuItem::redo, Acts::nothing},
    {L"cut", MenuItem::cut, Acts::nothing},
    {L"copy", MenuItem::copy, Acts::nothing},
    {L"paste", MenuItem::paste, Acts::nothing},
    {L"pasteAndMatchStyle", MenuItem::paste_as_plain_text, Acts::nothing},
    {L"selectAll", MenuItem::select_all, Acts::nothing},
    {L"spellCheck", MenuItem::spelling, Acts::nothing},
    {L"emoji", MenuItem::input_method, Acts::nothing},
    {L"inspectElement", MenuItem::inspect_element, Acts::nothing},
    {L"share", MenuItem::share, Acts::nothing},
    {L"webCapture", MenuItem::share, Acts::nothing},
};

NamedItem named_item(std::wstring_view name) noexcept {
    for (const NamedItem& named : MENU_ITEM_NAMES) {
        if (named.name == name) return named;
    }
    return {name, MenuItem::other, Acts::nothing};
}

// Whether the allow-list admits the target's link and its source (an
// image's, a video's); false for an address the target does not have.
struct MenuTarget {
    bool link_allowed = false;
    bool source_allowed = false;
};

// Removes from `items` every item the menu rule does not keep, and every
// submenu left empty; then the separators left first, last or doubled.
void prune_menu(ICoreWebView2ContextMenuItemCollection* items, const MenuTarget& target) {
    UINT32 count = 0;
    if (items == nullptr || FAILED(items->get_Count(&count))) return;
    std::vector<ContextMenuItemKind> kept;
    for (UINT32 index = count; index-- > 0;) {
        com_ptr<ICoreWebView2ContextMenuItem> item;
        ContextMenuItemKind kind = CONTEXT_MENU_ITEM_KIND_COMMAND;
        bool keep = false;
        if (SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
            SUCCEEDED(item->get_Kind(&kind))) {
            if (kind == CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
                keep = true;
            } else if (kind == CONTEXT_MENU_ITEM_KIND_SUBMENU) {
                com_ptr<ICoreWebView2ContextMenuItemCollection> children;
                UINT32 left = 0;
                if (SUCCEEDED(item->get_Children(children.put())) && children) {
                    prune_menu(children.get(), target);
                    keep = SUCCEEDED(children->get_Count(&left)) && left > 0;
                }
            } else {
                TaskString name;
                const NamedItem named =
                    SUCCEEDED(item->get_Name(name.put())) ? named_item(name.view()) : NamedItem{};
                const bool allowed = named.acts == Acts::link     ? target.link_allowed
                                     : named.acts == Acts::source ? target.source_allowed
                                                                  : false;
                keep = keeps_menu_item(named.item, allowed);
            }
        }
        if (!keep) {
            items->RemoveValueAtIndex(index);
            continue;
        }
        kept.insert(kept.begin(), kind);
    }
    // `kept` is the collection now, in order: separators leading or doubled
    // go, then a trailing one.
    bool after_separator = true;
    for (UINT32 index = 0; index < kept.size();) {
        const bool separator = kept[index] == CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        if (separator && after_separator && SUCCEEDED(items->RemoveValueAtIndex(index))) {
            kept.erase(kept.begin() + index);
            continue;
        }
        after_separator = separator;
        ++index;
    }
    while (!kept.empty() && kept.back() == CONTEXT_MENU_ITEM_KIND_SEPARATOR &&
           SUCCEEDED(items->RemoveValueAtIndex(static_cast<UINT32>(kept.size() - 1)))) {
        kept.pop_back();
    }
}

}  // namespace

bool WebViewHost::admits(const Url& address) {
    try {
        return settings_.allows && settings_.allows(address);
    } catch (...) {
        return false;
    }
}

// The runtime's menu, without what the menu rule does not keep; the
// runtime then shows the rest. A target whose addresses cannot be read
// counts as refused.
HRESULT WebViewHost::on_context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    MenuTarget target;
    com_ptr<ICoreWebView2ContextMenuTarget> context;
    if (SUCCEEDED(args->get_ContextMenuTarget(context.put())) && context) {
        auto allowed = [this](BOOL has, HRESULT read, const TaskString& uri) {
            if (!has || FAILED(read)) return false;
            const std::optional<Url> address = parsed_address(uri.view());
            return address && admits(*address);
        };
        BOOL has = FALSE;
        TaskString link;
        if (SUCCEEDED(context->get_HasLinkUri(&has))) {
            target.link_allowed = allowed(has, has ? context->get_LinkUri(link.put()) : S_OK, link);
        }
        has = FALSE;
        TaskString source;
        if (SUCCEEDED(context->get_HasSourceUri(&has))) {
            target.source_allowed =
                allowed(has, has ? context->get_SourceUri(source.put()) : S_OK, source);
        }
    }
    com_ptr<ICoreWebView2ContextMenuItemCollection> items;
    if (succeeded_or_report(args->get_MenuItems(items.put()), "reading the context menu") &&
        items) {
        prune_menu(items.get(), target);
    }
    return S_OK;
}

}  // namespace tandrel::shell
