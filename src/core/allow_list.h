// The allow-list: which addresses may be shown inside the program's window.
// Everything it refuses is handed to the desktop instead.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"

namespace tandrel {

// Payment checkouts the hosted app sends its users to. Each domain is
// admitted with all of its subdomains; each host by exact match only.
inline constexpr std::array<std::string_view, 3> PAYMENT_DOMAINS = {
    "paystack.com",
    "paystack.co",
    "flutterwave.com",
};
inline constexpr std::array<std::string_view, 3> PAYMENT_HOSTS = {
    "www.paypal.com",
    "www.sandbox.paypal.com",
    "checkout.stripe.com",
};

// True when `host` is `domain` or ends with "." followed by `domain`.
bool host_matches_domain(std::string_view host, std::string_view domain) noexcept;

// The allow-list of one build: which addresses may load inside the window,
// made once from the build's start address and extra hosts (the program
// takes both from its brand). Pure: it opens, logs and remembers nothing.
class AllowList {
public:
    // `extra_hosts`: host names, comma-separated; empty pieces are skipped,
    // nothing is trimmed, and each admits its exact https host only.
    explicit AllowList(Url start, std::string_view extra_hosts = {});

    // Whether `candidate` may load inside the window: the program's own
    // pages (local_origin.h: the local scheme, and the local host over http
    // or https; the local host under any other scheme is refused), the start origin, https on the
    // start domain and its subdomains, the payment checkouts and the extra hosts.
    bool allows(const Url& candidate) const;

    const Url& start() const noexcept { return start_; }

    // The extra hosts as the constructor takes them: comma-separated, so
    // that AllowList(start(), extra_hosts()) is the same allow-list.
    std::string extra_hosts() const;

private:
    Url start_;
    std::string start_domain_;
    std::vector<std::string> extra_hosts_;
};

}  // namespace tandrel
