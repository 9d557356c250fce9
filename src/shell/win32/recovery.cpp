// Coming back after a failure on WebView2: the start page again (or the one
// that waits) after a failed load or an ended renderer, a new environment
// after the browser process ended, and the line said about each ended
// process.
#include "core/recovery.h"

#include <optional>
#include <string>

#include "core/steady_clock.h"
#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

const char* process_kind_text(ProcessFailedKind kind) {
    switch (kind) {
        case PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return "the browser process exited";
        case PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return "the page's renderer exited";
        case PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return "the page's renderer stopped responding";
        case PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return "a frame's renderer exited";
        case PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
            return "a utility process exited";
        case PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
            return "the sandbox helper exited";
        case PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
            return "the GPU process exited";
        case PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
            return "a plug-in process exited";
        case PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
            return "a plug-in broker exited";
        case PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
            return "an unknown process exited";
    }
    return nullptr;
}

const char* process_reason_text(ProcessFailedReason reason) {
    switch (reason) {
        case PROCESS_FAILED_REASON_UNEXPECTED:
            return "unexpectedly";
        case PROCESS_FAILED_REASON_UNRESPONSIVE:
            return "unresponsive";
        case PROCESS_FAILED_REASON_TERMINATED:
            return "terminated";
        case PROCESS_FAILED_REASON_CRASHED:
            return "crashed";
        case PROCESS_FAILED_REASON_LAUNCH_FAILED:
            return "failed to launch";
        case PROCESS_FAILED_REASON_OUT_OF_MEMORY:
            return "out of memory";
    }
    return nullptr;
}

}  // namespace

std::string describe_process_failure(ProcessFailedKind kind,
                                     std::optional<ProcessFailedReason> reason) {
    std::string line = "the web view's process ended: ";
    if (const char* what = process_kind_text(kind)) {
        line += what;
    } else {
        line += "a process of kind " + std::to_string(static_cast<int>(kind)) + " exited";
    }
    if (reason) {
        const char* why = process_reason_text(*reason);
        line += " (" + (why ? std::string(why) : "reason " + std::to_string(int(*reason))) + ")";
    }
    return line;
}

// The page's renderer gone or hung: the window goes back to the start page,
// which probes and hands over as at start-up. The browser process gone: the
// environment and controller are dead, and both are made anew, which loads
// the start page too. Either happens in a task after the event. Frames and
// helper processes the runtime brings back by itself. A failure that would
// be the third within a minute brings the start page back waiting, its
// first probe held back, so that a page that kills the engine cannot keep
// the machine busy: it goes on from its "Try again" button.
HRESULT WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    ProcessFailedKind kind = PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (!succeeded_or_report(args->get_ProcessFailedKind(&kind), "reading which process failed")) {
        return S_OK;
    }
    std::optional<ProcessFailedReason> reason;
    const auto args2 = com_ptr<ICoreWebView2ProcessFailedEventArgs>::borrow(args)
                           .query<ICoreWebView2ProcessFailedEventArgs2>();
    ProcessFailedReason why{};
    if (args2 && SUCCEEDED(args2->get_Reason(&why))) reason = why;
    report(describe_process_failure(kind, reason));

    const bool browser = kind == PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const bool page = kind == PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                      kind == PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (!browser && !page) return S_OK;
    const Comeback comeback = recovery_.process_ended(steady_now());
    if (comeback == Comeback::waiting_start_page) {
        report("the web view's process ended " + restart_loop_message());
    }
    std::weak_ptr<WebViewHost> weak = weak_from_this();
    tasks_.post([weak, browser, comeback] {
        auto host = weak.lock();
        if (!host) return;
        if (browser) {
            host->recreate(comeback);
        } else {
            host->come_back(comeback);
        }
    });
    return S_OK;
}

void WebViewHost::recreate(Comeback comeback) {
    release_web_view(true);
    prepare_comeback(comeback);
    environment_.reset();
    state_ = State::creating;
    failure_.clear();
    create();
    if (state_ == State::failed) report("web view: " + failure_);
}

void WebViewHost::come_back(Comeback comeback) {
    prepare_comeback(comeback);
    if (web_view_) {
        succeeded_or_report(web_view_->Navigate(first_load_.c_str()), "loading the start page");
    }
}

void WebViewHost::prepare_comeback(Comeback comeback) {
    probe_hold_.disarm();
    first_load_ = settings_.first_address;
    if (comeback != Comeback::waiting_start_page) return;
    if (const std::optional<Url> start_page = parsed_address(settings_.first_address)) {
        first_load_ = to_utf16(waiting_start_page(*start_page).href());
        probe_hold_.arm();
    }
}

}  // namespace tandrel::shell
