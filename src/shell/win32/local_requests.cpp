// The local origin on WebView2: the WebResourceRequested filters of the
// local host's web spellings, and the answers the program gives them (a
// page of the content store, a refusal), with the waiting start page's
// first probe held back.
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/navigation_guard.h"
#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {

using namespace webview2;

namespace {

// What a local request still waiting when its web view goes is answered
// with, so that it never goes on to the network.
const LocalResponse UNANSWERED{500, {}, {}};

// The store's answer for `address`, or UNANSWERED when there is no store or
// it fails.
LocalResponse serve_or_unanswered(const LocalRequestServer& serve, const std::string& address) {
    try {
        return serve ? serve(address) : UNANSWERED;
    } catch (...) {
        return UNANSWERED;
    }
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 403:
            return L"Forbidden";
        case 500:
            return L"Internal Server Error";
        default:
            return L"";
    }
}

// The header block a response is made with: each header as "name: value",
// with CR LF between them. A line break inside a name or value would start
// a header of its own, so each one becomes a space.
std::wstring header_block(const std::vector<Header>& headers) {
    std::wstring block;
    auto one_line = [](const std::string& text) {
        std::wstring line = to_utf16(text);
        std::replace_if(
            line.begin(), line.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
        return line;
    };
    for (const Header& header : headers) {
        if (!block.empty()) block += L"\r\n";
        block += one_line(header.name) + L": " + one_line(header.value);
    }
    return block;
}

// Where the waiting start page's first probe is sent instead: a refusal
// address, of no web scheme. A fetch that is redirected to one fails as a
// network error, and so the page shows its offline screen; nothing is
// requested.
std::string refused_probe_location() { return std::string(REFUSAL_PREFIX) + "probe"; }

// The filters under which the runtime hands the program the requests of the
// local host's web spellings, with a user name or password too: the runtime
// matches each against the whole address, and its wildcard after the local
// host's first label ("http://tandrel.*") takes every host that begins with
// it. The http ones are served from the local origin; the https ones no page
// of the program's asks for, and they are refused. Every other address they
// let in goes on to the network.
std::array<std::wstring, 4> local_request_filters() {
    const std::string_view first_label = LOCAL_HOST.substr(0, LOCAL_HOST.find('.') + 1);
    std::array<std::wstring, 4> filters;
    std::size_t next = 0;
    for (const std::string_view scheme : {"http", "https"}) {
        for (const std::string_view credentials : {"", "*@"}) {
            filters[next++] = to_utf16(std::string(scheme) + "://" + std::string(credentials) +
                                       std::string(first_label) + "*");
        }
    }
    return filters;
}

}  // namespace

// The older filter sees only the main frame and frames of its origin;
// where the runtime has the newer one, it sees every frame and worker. The
// start page's probe comes through the program only so that the page that
// waits can have its first one held back.
HRESULT WebViewHost::add_local_request_filters() {
    const auto web_view22 = web_view_.query<ICoreWebView2_22>();
    HRESULT result = S_OK;
    for (const std::wstring& filter : local_request_filters()) {
        if (web_view22) {
            result = web_view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                filter.c_str(), WEB_RESOURCE_CONTEXT_ALL, WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        } else {
            result =
                web_view_->AddWebResourceRequestedFilter(filter.c_str(), WEB_RESOURCE_CONTEXT_ALL);
        }
        if (FAILED(result)) return result;
    }
    if (!settings_.start_address.empty()) {
        result = web_view_->AddWebResourceRequestedFilter(settings_.start_address.c_str(),
                                                          WEB_RESOURCE_CONTEXT_FETCH);
    }
    return result;
}

HRESULT WebViewHost::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    com_ptr<ICoreWebView2WebResourceRequest> request;
    TaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(uri.put()))) {
        return S_OK;
    }
    // Every web spelling of the local host is answered by the program: its
    // http ones from the local origin, its https ones with a refusal; the
    // waiting start page's first probe is refused; other addresses the
    // filters let in go on to the network.
    const std::optional<Url> address = parsed_address(uri.view());
    if (address && holds_probe(*address)) {
        refuse_probe(args);
        return S_OK;
    }
    const std::optional<Url> local = address ? canonical_local_page(*address) : std::nullopt;
    if (!local) return S_OK;
    if (address->scheme_kind() == SchemeKind::https) {
        refuse_local_request(args);
        return S_OK;
    }
    PendingRequest pending{com_ptr<ICoreWebView2WebResourceRequestedEventArgs>::borrow(args), {}};
    if (FAILED(args->GetDeferral(pending.deferral.put())) || !pending.deferral) return S_OK;
    const std::uint64_t id = ++next_request_;
    pending_requests_.emplace(id, std::move(pending));

    // The page is resolved on a worker of the system's thread pool; the
    // response is made and delivered back here, where the runtime's objects
    // live. The worker touches none of them.
    struct Job {
        std::weak_ptr<WebViewHost> host;
        std::shared_ptr<MainThreadTasks::Queue> tasks;
        LocalRequestServer serve;
        std::string address;
        std::uint64_t id;
    };
    auto* job = new Job{weak_from_this(), tasks_.queue(), settings_.serve_local, local->href(), id};
    auto work = [](PTP_CALLBACK_INSTANCE, void* data) noexcept {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        LocalResponse response = serve_or_unanswered(job->serve, job->address);
        // Dropped when the host has gone meanwhile: it completed the
        // request's deferral itself.
        job->tasks->post([host = job->host, id = job->id, response = std::move(response)] {
            if (auto alive = host.lock()) alive->complete_local_request(id, response);
        });
    };
    if (!TrySubmitThreadpoolCallback(work, job, nullptr)) {
        std::unique_ptr<Job> own(job);
        complete_local_request(id, serve_or_unanswered(own->serve, own->address));
    }
    return S_OK;
}

// A request of the start address while the start page that waits has not
// yet had its first probe held back, and shows: that probe, which the hold
// then counts as held.
bool WebViewHost::holds_probe(const Url& address) {
    if (!probe_hold_.armed() || settings_.start_address.empty()) return false;
    const std::optional<Url> start = parsed_address(settings_.start_address);
    const std::optional<Url> page = shown();
    if (!start || !page) return false;
    // The fetch filter takes fetches only: never the page's document.
    const std::string uri = address.href();
    const std::string page_uri = page->href();
    return probe_hold_.holds(
        OutgoingRequest{
            .uri = uri, .fetch_destination = "", .page_uri = page_uri, .redirected_from = ""},
        *start);
}

// The answer is a redirect to an address no fetch can follow, so the probe
// fails as when the network is gone: the page shows its offline screen and
// goes on from its "Try again" button or when the network returns. Its later
// probes go to the network.
void WebViewHost::refuse_probe(ICoreWebView2WebResourceRequestedEventArgs* args) {
    const std::wstring headers =
        header_block({{"Location", refused_probe_location()}, {"Cache-Control", "no-store"}});
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (!environment_ ||
        !succeeded_or_report(environment_->CreateWebResourceResponse(nullptr, 302, L"Found",
                                                                     headers.c_str(), made.put()),
                             "making the held probe's answer") ||
        !made) {
        return;
    }
    succeeded_or_report(args->put_Response(made.get()), "answering the held probe");
}

// The main frame never requests an https spelling of the local host: its
// navigation to one is cancelled and the page loaded under the served
// spelling instead. So such a request is a frame's, a worker's or a
// subresource's, of a page that names the local host over https: loopback
// would answer it. It gets a bare 403 here, inside the event, and nothing
// is requested.
void WebViewHost::refuse_local_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (environment_ &&
        succeeded_or_report(environment_->CreateWebResourceResponse(
                                nullptr, 403, reason_phrase(403), L"", made.put()),
                            "making a refused local request's answer") &&
        made) {
        succeeded_or_report(args->put_Response(made.get()), "answering a refused local request");
    }
}

void WebViewHost::complete_local_request(std::uint64_t id, const LocalResponse& response) {
    const auto found = pending_requests_.find(id);
    if (found == pending_requests_.end()) return;
    PendingRequest pending = std::move(found->second);
    pending_requests_.erase(found);

    // The runtime reads the body after this returns, from its own reference
    // to the stream. Without memory for it the answer is a bare 500: the
    // request must not go on to the network, where *.localhost is loopback.
    com_ptr<IStream> body = com_ptr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    const int status = body ? response.status : 500;
    const std::wstring headers = header_block(response.headers);
    com_ptr<ICoreWebView2WebResourceResponse> made;
    if (environment_ &&
        succeeded_or_report(
            environment_->CreateWebResourceResponse(body.get(), status, reason_phrase(status),
                                                    headers.c_str(), made.put()),
            "making a local response") &&
        made) {
        succeeded_or_report(pending.args->put_Response(made.get()), "answering a local request");
    }
    succeeded_or_report(pending.deferral->Complete(), "completing a local request");
}

// A local request still waiting is answered, never left to the network.
// With the browser process gone its requests went with it: each is dropped,
// with nothing made through the dead environment and nothing said, and the
// worker's late answer finds no request.
void WebViewHost::answer_waiting_requests(bool browser_gone) {
    if (browser_gone) {
        pending_requests_.clear();
        return;
    }
    std::vector<std::uint64_t> waiting;
    for (const auto& [id, pending] : pending_requests_) waiting.push_back(id);
    for (const std::uint64_t id : waiting) complete_local_request(id, UNANSWERED);
}

}  // namespace tandrel::shell
