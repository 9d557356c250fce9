#include "core/allow_list.h"

#include <algorithm>
#include <utility>

#include "core/local_origin.h"

namespace tandrel {
namespace {

// Every leading "www." goes, however many there are.
std::string_view start_domain(std::string_view host) noexcept {
    while (host.substr(0, 4) == "www.") host.remove_prefix(4);
    return host;
}

}  // namespace

bool host_matches_domain(std::string_view host, std::string_view domain) noexcept {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

AllowList::AllowList(Url start, std::string_view extra_hosts)
    : start_(std::move(start)), start_domain_(start_domain(start_.host_text())) {
    while (!extra_hosts.empty()) {
        const std::size_t comma = extra_hosts.find(',');
        const std::string_view piece = extra_hosts.substr(0, comma);
        if (!piece.empty()) extra_hosts_.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        extra_hosts.remove_prefix(comma + 1);
    }
}

bool AllowList::allows(const Url& candidate) const {
    const std::string_view host = candidate.host_text();

    if (candidate.scheme() == LOCAL_SCHEME) return true;
    // The local host names pages of the local origin by its web spellings
    // only; under any other scheme (file, ftp, ws, ...) it names a path or a
    // server, and is refused.
    if (host == LOCAL_HOST && candidate.host_type() == HostType::domain) {
        return candidate.scheme_kind() == SchemeKind::http ||
               candidate.scheme_kind() == SchemeKind::https;
    }
    if (same_origin(candidate, start_)) return true;
    if (candidate.scheme_kind() != SchemeKind::https) return false;

    if (host_matches_domain(host, start_domain_)) return true;
    for (std::string_view domain : PAYMENT_DOMAINS) {
        if (host_matches_domain(host, domain)) return true;
    }
    if (std::find(PAYMENT_HOSTS.begin(), PAYMENT_HOSTS.end(), host) != PAYMENT_HOSTS.end()) {
        return true;
    }
    return std::find(extra_hosts_.begin(), extra_hosts_.end(), host) != extra_hosts_.end();
}

std::string AllowList::extra_hosts() const {
    std::string text;
    for (const std::string& host : extra_hosts_) {
        if (!text.empty()) text += ',';
        text += host;
    }
    return text;
}

}  // namespace tandrel
