// Permission requests on WebView2, decided by the permission handler.
#include <optional>

#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

// The permission handler decides each request by the origin of the content
// that asks, given no answer of the window's own: the runtime keeps the
// user's answers to its prompt itself. Asking leaves the request to that
// prompt (the runtime's default state); allowing grants it and denying
// refuses it. An origin that cannot be read or does not parse, a missing
// handler and a failing one refuse it.
HRESULT WebViewHost::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    PermissionState state = PERMISSION_STATE_DENY;
    TaskString uri;
    if (succeeded_or_report(args->get_Uri(uri.put()), "reading a permission request's origin")) {
        const std::optional<Url> origin = parsed_address(uri.view());
        try {
            if (origin && settings_.on_permission) {
                switch (settings_.on_permission(*origin, std::nullopt)) {
                    case PermissionDecision::allow:
                        state = PERMISSION_STATE_ALLOW;
                        break;
                    case PermissionDecision::ask:
                        state = PERMISSION_STATE_DEFAULT;
                        break;
                    case PermissionDecision::deny:
                        state = PERMISSION_STATE_DENY;
                        break;
                }
            }
        } catch (...) {
            state = PERMISSION_STATE_DENY;
        }
    }
    succeeded_or_report(args->put_State(state), "answering a permission request");
    return S_OK;
}

}  // namespace tandrel::shell
