// Downloads on WebView2: each one held for the download handler's decision.
#include <optional>

#include "core/steady_clock.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

bool WebViewHost::fetches_download(const Url& address) {
    try {
        // The runtime's download event names no gesture.
        return settings_.on_download &&
               settings_.on_download(address, Initiator{steady_now(), std::nullopt});
    } catch (...) {
        return false;
    }
}

std::optional<Url> WebViewHost::download_address(ICoreWebView2DownloadStartingEventArgs* args) {
    com_ptr<ICoreWebView2DownloadOperation> operation;
    TaskString uri;
    if (!succeeded_or_report(args->get_DownloadOperation(operation.put()), "reading a download") ||
        !operation ||
        !succeeded_or_report(operation->get_Uri(uri.put()), "reading a download's address")) {
        return std::nullopt;
    }
    return parsed_address(uri.view());
}

// Each download is held open with its deferral and decided by the download
// handler in a task of the main thread after the event: the handler hands a
// refused address to the system, which may start another program, and the
// runtime's events must not nest such work. One the handler fetches keeps
// the runtime's own handling (its download folder, its naming and its
// download dialog). Any other is cancelled, with no file and no dialog: one
// the handler refuses, one whose address cannot be read or does not parse,
// one without a handler or whose handler fails, and one still waiting when
// the web view goes. Without a deferral the download is cancelled inside
// the event, the handler is not asked, and an address the allow-list
// refuses is handed over after the event, as a refused navigation is.
HRESULT WebViewHost::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    auto held = com_ptr<ICoreWebView2DownloadStartingEventArgs>::borrow(args);
    com_ptr<ICoreWebView2Deferral> deferral;
    if (!succeeded_or_report(args->GetDeferral(deferral.put()),
                             "holding a download for its decision") ||
        !deferral) {
        deferral.reset();
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    auto decide = [weak, held, deferral] {
        const std::shared_ptr<WebViewHost> host = weak.lock();
        bool fetch = false;
        try {
            if (host) {
                const std::optional<Url> address = host->download_address(held.get());
                fetch = address && host->fetches_download(*address);
            }
        } catch (...) {
            fetch = false;
        }
        auto reported = [&host](HRESULT result, std::string_view what) {
            if (host) host->succeeded_or_report(result, what);
        };
        if (!fetch) {
            reported(held->put_Cancel(TRUE), "cancelling a download");
            reported(held->put_Handled(TRUE), "hiding a cancelled download's dialog");
        }
        reported(deferral->Complete(), "completing a download's decision");
    };
    if (deferral && tasks_.post(decide)) return S_OK;
    succeeded_or_report(args->put_Cancel(TRUE), "cancelling a download");
    succeeded_or_report(args->put_Handled(TRUE), "hiding a cancelled download's dialog");
    if (deferral) succeeded_or_report(deferral->Complete(), "completing a download's decision");
    const std::optional<Url> address = download_address(args);
    bool refused = false;
    try {
        // Undecided is not refused: without the allow-list, or when it
        // fails, nothing is handed over.
        refused = address && settings_.allows && !settings_.allows(*address);
    } catch (...) {
        refused = false;
    }
    // The runtime's download event names no gesture.
    if (refused) hand_over_after_event(*address, Initiator{steady_now(), std::nullopt});
    return S_OK;
}

}  // namespace tandrel::shell
