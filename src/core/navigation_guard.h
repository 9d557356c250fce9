// The navigation guard: the check that every request of the web view's
// process passes before it is sent, so that a top-level document the
// allow-list refuses is never requested, and what the window does when such
// a load ends.
//
// The web engine asks the program about a navigation before it knows whether
// the main frame or a frame navigates, and frames must load whatever they
// name; so the decision is made on the request itself, in the web process,
// where the request's destination is known. A refused top-level request is
// not cancelled (the engine would then replace the page with a blank one):
// it is sent to a refusal address instead, of a scheme nothing serves, that
// carries the refused address. The load fails at once, without a request,
// and the window hands the address over from that failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/allow_list.h"
#include "core/url/url.h"

namespace tandrel {

// How refusal addresses begin: their scheme and its colon, followed by the
// refused address, percent-encoded. On its own, the refusal of an address
// that could not be decided.
inline constexpr char REFUSAL_PREFIX[] = "tandrel-refused:";
inline constexpr std::string_view REFUSAL_SCHEME(REFUSAL_PREFIX, sizeof REFUSAL_PREFIX - 2);

// The refusal address that carries `address` (any text): every byte but
// ASCII letters, digits, "-", ".", "_" and "~" is percent-encoded, so the
// engine keeps it byte for byte.
std::string refusal_address(std::string_view address);

// The address a refusal address carries, or nothing for any other text.
std::optional<std::string> refused_address(std::string_view text);

// What the web process knows of a request when it is about to be sent.
struct OutgoingRequest {
    std::string_view uri;
    // The request's Sec-Fetch-Dest header, empty when it has none: the
    // engine sets it on requests to potentially trustworthy addresses only.
    std::string_view fetch_destination;
    // The page's address in the web process: at this moment already the
    // address the main frame is navigating to.
    std::string_view page_uri;
    // For a redirect, the address of the response that redirects; empty for
    // a first request.
    std::string_view redirected_from;
};

// Whether `request` loads the main frame's document. Its destination tells
// when it has one; otherwise the main frame's request is the one whose
// address, or whose redirecting response's address, is the page's (fragments
// aside, which requests never carry), and any request of a page that has no
// address yet.
bool is_top_level_document(const OutgoingRequest& request) noexcept;

// The address a request goes to instead when it is answered at once, with
// an empty body and without a request: a data address, which the engine
// serves itself, after a redirect too (an address of a scheme of the
// program's own, or one nothing serves, fails the fetch instead).
inline constexpr char EMPTY_ANSWER[] = "data:,";

// The address to send a request to instead of its own: the refusal address
// for a top-level document that `allow_list` refuses, that does not parse, or that is a web address
// of the local host (which is shown from the program, never fetched); the empty answer for a
// redirect of a request of a page of the local scheme (the start page's probe) to an address that
// `allow_list` refuses or that does not parse: the redirect is the answer the probe waits for, and
// the window's own navigation then meets it and is refused; the bare refusal address for any other
// request of a web address of the local host (a frame, a subresource), which loopback would
// answer. Nothing for every other request, which goes as it is.
std::optional<std::string> guard_request(const OutgoingRequest& request,
                                         const AllowList& allow_list);

// Whether `request` is the probe of the start address `start` by a start
// page that waits (recovery.h): a request other than the page's document,
// to `start` itself, of a page of the local origin (in either spelling)
// whose query is WAITING_QUERY. The guard refuses the first of these in each document,
// so the page shows its offline screen; its later ones, from its "Try again"
// button or when the network returns, go.
bool is_waiting_probe(const OutgoingRequest& request, const Url& start);

// Whether the waiting start page's probe is still to be held back, at most
// once for each time it is armed: armed, the first waiting probe is held
// and disarms it. A shell arms it where a document that may wait begins.
class ProbeHold {
public:
    explicit ProbeHold(bool armed) noexcept : armed_(armed) {}

    void arm() noexcept { armed_ = true; }
    void disarm() noexcept { armed_ = false; }
    bool armed() const noexcept { return armed_; }
    // Whether `request` is held back: armed and a waiting probe of `start`.
    bool holds(const OutgoingRequest& request, const Url& start);

private:
    bool armed_;
};

// What the window does when a load of its main frame fails.
struct FailedLoad {
    enum class Action {
        // Not ours: the engine's own handling (its error page) stands.
        engine_error_page,
        // A top-level navigation the guard refused: `address` is handed over
        // as it stands, and nothing is shown.
        hand_over,
        // An address that failed to load: the allow-list decides it; a
        // refused one is handed over and shows nothing, an allowed one
        // keeps the engine's handling or comes back through the start page.
        decide,
        // A page of the local origin: `address` (canonical) is loaded.
        local_page,
        // Nothing is shown and nothing is handed over.
        show_nothing,
    };
    Action action = Action::engine_error_page;
    std::optional<Url> address;
};

// The action for a failed main-frame load at `failing_uri` (as the engine
// reports it, nothing when it gives none).
FailedLoad after_failed_load(std::optional<std::string_view> failing_uri);

}  // namespace tandrel
