// The window's keys on WebView2, by the key table.
#include "core/keys.h"

#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

// The key table's name for a Win32 virtual-key code: letters come as their
// upper-case ASCII code whatever the layout's shift state.
Key key_of_virtual_key(UINT key) noexcept {
    switch (key) {
        case 'C':
            return Key::c;
        case 'D':
            return Key::d;
        case 'F':
            return Key::f;
        case 'G':
            return Key::g;
        case 'I':
            return Key::i;
        case 'J':
            return Key::j;
        case 'P':
            return Key::p;
        case 'Q':
            return Key::q;
        case 'R':
            return Key::r;
        case 'W':
            return Key::w;
        case VK_F3:
            return Key::f3;
        case VK_F5:
            return Key::f5;
        case VK_F12:
            return Key::f12;
        case VK_LEFT:
            return Key::left;
        case VK_RIGHT:
            return Key::right;
        case VK_BROWSER_BACK:
            return Key::browser_back;
        case VK_BROWSER_FORWARD:
            return Key::browser_forward;
        case VK_BROWSER_REFRESH:
            return Key::browser_refresh;
        default:
            return Key::other;
    }
}

bool held(int key) noexcept { return (GetKeyState(key) & 0x8000) != 0; }

// The modifiers held as the key came, from this thread's key state, which
// the runtime's event arrives in step with.
Modifiers held_modifiers() noexcept {
    return Modifiers{.ctrl = held(VK_CONTROL),
                     .shift = held(VK_SHIFT),
                     .alt = held(VK_MENU),
                     .super = held(VK_LWIN) || held(VK_RWIN)};
}

}  // namespace

// The window's keys by the key table. The runtime's browser keys, which
// stay on, reload (F5, Ctrl+R, the browser's refresh key), find (Ctrl+F,
// F3) and print (Ctrl+P): those actions go on to it, with their other keys
// (reload without the cache, Ctrl+G, Shift+F3), for which the window has no
// call of its own. Back and forward the window does itself, for each of
// their keys (Alt+Left and Alt+Right are not among the runtime's), and
// takes them from the runtime so that none acts twice; closing ends the
// window as the user's close does, after the event. The developer tools'
// keys are taken and do nothing. Key releases, and anything else, go on.
HRESULT WebViewHost::on_accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    KeyEventKind kind = KEY_EVENT_KIND_KEY_UP;
    UINT virtual_key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&virtual_key))) {
        return S_OK;
    }
    if (kind != KEY_EVENT_KIND_KEY_DOWN && kind != KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
    const WindowAction action = key_action(key_of_virtual_key(virtual_key), held_modifiers());
    bool taken = true;
    switch (action) {
        case WindowAction::back:
            if (web_view_) succeeded_or_report(web_view_->GoBack(), "going back");
            break;
        case WindowAction::forward:
            if (web_view_) succeeded_or_report(web_view_->GoForward(), "going forward");
            break;
        case WindowAction::close:
            if (!PostMessageW(parent_, WM_CLOSE, 0, 0)) {
                report("web view: closing the window failed: " + describe_error(GetLastError()));
            }
            break;
        case WindowAction::nothing:
            break;
        case WindowAction::page:
        case WindowAction::reload:
        case WindowAction::reload_bypassing_cache:
        case WindowAction::find:
        case WindowAction::find_next:
        case WindowAction::find_previous:
        case WindowAction::print:
            taken = false;
            break;
    }
    if (taken) succeeded_or_report(args->put_Handled(TRUE), "taking a key");
    return S_OK;
}

}  // namespace tandrel::shell
