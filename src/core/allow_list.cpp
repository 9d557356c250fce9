#include "core/allow_list.h"

#include <algorithm>

#include "core/brand.h"
#include "core/local_origin.h"

namespace tandrel {
namespace {

// Every leading "www." goes, however many there are.
std::string_view start_domain(std::string_view host) noexcept {
    while (host.substr(0, 4) == "www.") host.remove_prefix(4);
    return host;
}

bool is_extra_allowed_host(std::string_view host, std::string_view extra) noexcept {
    while (!extra.empty()) {
        const std::size_t comma = extra.find(',');
        const std::string_view piece = extra.substr(0, comma);
        if (!piece.empty() && piece == host) return true;
        if (comma == std::string_view::npos) break;
        extra.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool host_matches_domain(std::string_view host, std::string_view domain) noexcept {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool is_allowed_url(const Url& candidate, const Url& start, std::string_view extra_allowed_hosts) {
    const std::string_view host = candidate.host_text();

    if (candidate.scheme() == LOCAL_SCHEME) return true;
    if (host == LOCAL_HOST) return true;
    if (same_origin(candidate, start)) return true;
    if (candidate.scheme_kind() != SchemeKind::https) return false;

    if (host_matches_domain(host, start_domain(start.host_text()))) return true;
    for (std::string_view domain : PAYMENT_DOMAINS) {
        if (host_matches_domain(host, domain)) return true;
    }
    if (std::find(PAYMENT_HOSTS.begin(), PAYMENT_HOSTS.end(), host) != PAYMENT_HOSTS.end())
        return true;
    return is_extra_allowed_host(host, extra_allowed_hosts);
}

bool is_allowed_url(const Url& candidate, const Url& start) {
    return is_allowed_url(candidate, start, EXTRA_ALLOWED_HOSTS);
}

}  // namespace tandrel
