#include "core/recovery.h"

#include <utility>

#include "core/local_address.h"

namespace tandrel {

Url waiting_start_page(const Url& start_page) {
    std::string address = start_page.serialize(ExcludeFragment::yes);
    // A query starts at the first '?': the path has it percent-encoded.
    if (const std::size_t query = address.find('?'); query != std::string::npos) {
        address.erase(query);
    }
    address += '?';
    address += WAITING_QUERY;
    auto waiting = parse_url(address);
    return waiting ? std::move(*waiting) : start_page;
}

std::string restart_loop_message() {
    return std::to_string(RestartBudget::LIMIT) + " times within " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(RestartBudget::WINDOW).count()) +
           " seconds: the start page waits for \"Try again\"";
}

Comeback Recovery::process_ended(std::chrono::milliseconds now) noexcept {
    return process_ends_.allows_restart(now) ? Comeback::start_page : Comeback::waiting_start_page;
}

Comeback Recovery::load_failed(const Url& address, std::chrono::milliseconds now) {
    std::string failed = address.href();
    if (returned_to_ && *returned_to_ == failed) {
        held_.reset();
    } else {
        held_ = address;
    }
    returned_to_.reset();
    return failures_.allows_restart(now) ? Comeback::start_page : Comeback::waiting_start_page;
}

std::optional<Url> Recovery::hand_over() {
    if (!held_) return std::nullopt;
    std::optional<Url> address = std::move(held_);
    held_.reset();
    returned_to_ = address->href();
    return address;
}

std::optional<Url> Recovery::instead_of(const Url& target, const Url& shown) {
    if (!held_ || !is_web_address(target) || !is_local_origin_page(shown)) return std::nullopt;
    return hand_over();
}

void Recovery::committed() noexcept { returned_to_.reset(); }

}  // namespace tandrel
