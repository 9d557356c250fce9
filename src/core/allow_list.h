// The allow-list: which addresses may be shown inside the program's window.
// Everything it refuses is handed to the desktop instead.
#pragma once

#include <array>
#include <string_view>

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

// Whether `candidate` may load inside the window, given the parsed start
// address: the program's own pages (local_origin.h), the start origin and
// domain, the payment checkouts and the build's extra hosts. Pure: it opens, logs and remembers
// nothing.
bool is_allowed_url(const Url& candidate, const Url& start);

// The same decision with the extra hosts given explicitly (comma-separated,
// empty pieces skipped, no trimming) instead of taken from the build.
bool is_allowed_url(const Url& candidate, const Url& start, std::string_view extra_allowed_hosts);

}  // namespace tandrel
