// How the window comes back when its web content process ends or the hosted
// app stops answering: the decisions, without the platform.
//
// The window comes back through the start page, which probes the start
// address and hands the window over as soon as it answers. After a load that
// failed for the network, the hand-over goes to the address that failed
// instead of the start address. A window that keeps ending up back there
// (a page that ends the engine each time it loads, an address that fails
// each time the app answers) is not sent round again by itself: the start
// page then waits, its first probe held back so that it shows its offline
// screen, and it goes on from its "Try again" button or when the network
// returns.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/restart_budget.h"
#include "core/url/url.h"

namespace tandrel {

// The query that marks the start page as waiting. The page does not read
// it; the navigation guard holds back the first probe of a page at an
// address that carries it. A query, not a fragment: going from the start
// page to an address that differed from it only in the fragment would be a
// navigation within the same document, which neither loads the page again
// nor probes.
inline constexpr std::string_view WAITING_QUERY = "waiting";

// `start_page` with WAITING_QUERY as its query (in place of any) and no
// fragment.
Url waiting_start_page(const Url& start_page);

// What the window loads to come back.
enum class Comeback {
    start_page,          // probes and hands over at once when the app answers
    waiting_start_page,  // shows its offline screen until the user or the network goes on
};

// What the window says when the web content process has ended in a loop,
// after "the web view's process ended" and what the platform tells of why:
// "<LIMIT> times within <WINDOW> seconds: the start page waits for "Try
// again"".
std::string restart_loop_message();

// Times are a steady clock's readings (steady_clock.h), as RestartBudget
// takes them.
class Recovery {
public:
    // The web content process ended at `now`.
    Comeback process_ended(std::chrono::milliseconds now) noexcept;

    // A main-frame load of `address`, an allowed web address, failed for the
    // network at `now`. The address is held for the next hand-over, unless
    // it is the one the window was just returned to: the app answered and
    // that address still failed, so the next hand-over goes to the start
    // address.
    Comeback load_failed(const Url& address, std::chrono::milliseconds now);

    // The start page hands the window over: the address to load instead of
    // the start address, when one is held. It is given once.
    std::optional<Url> hand_over();

    // A top-level navigation to `target` while the main frame shows
    // `shown`: the address to load instead of `target`, when the start page
    // (any page of the local origin, in either spelling) hands the window
    // over to a web address and an address is held (hand_over). The start
    // page navigates only to the start address; after a failed load the
    // window goes back to the address that failed instead, which was
    // allowed when it was loaded.
    std::optional<Url> instead_of(const Url& target, const Url& shown);

    // A main-frame load committed: the address returned to has loaded.
    void committed() noexcept;

    const std::optional<Url>& held() const noexcept { return held_; }

private:
    RestartBudget process_ends_;
    RestartBudget failures_;
    std::optional<Url> held_;
    std::optional<std::string> returned_to_;
};

}  // namespace tandrel
