#include "core/url/url.h"

#include <charconv>

namespace tandrel {
namespace {

void append_port(std::string& out, std::uint16_t port) {
    char buffer[8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, port);
    out.append(buffer, result.ptr);
}

}  // namespace

std::string Origin::serialize() const {
    const TupleOrigin* t = tuple();
    if (t == nullptr) return "null";
    std::string out = t->scheme;
    out.append("://");
    append_serialized_host(out, t->host);
    if (t->port) {
        out.push_back(':');
        append_port(out, *t->port);
    }
    return out;
}

bool same_origin(const Origin& a, const Origin& b) noexcept {
    const TupleOrigin* ta = a.tuple();
    const TupleOrigin* tb = b.tuple();
    return ta != nullptr && tb != nullptr && *ta == *tb;
}

std::string_view Url::username() const noexcept {
    if (!has_host()) return {};
    return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const noexcept {
    // "user:pass@": the password lies between the ":" and the "@".
    if (username_end_ + 1 >= host_start_ || href_[username_end_] != ':') return {};
    return slice(username_end_ + 1, host_start_ - 1);
}

std::optional<Host> Url::host() const {
    const std::string_view text = host_text();
    switch (host_type_) {
        case HostType::none:
            return std::nullopt;
        case HostType::domain:
            return Host{Domain{std::string(text)}};
        case HostType::opaque:
            return Host{OpaqueHost{std::string(text)}};
        case HostType::empty:
            return Host{EmptyHost{}};
        case HostType::ipv4:
        case HostType::ipv6:
            break;
    }
    // An address's serialisation parses back to the same address.
    auto parsed = parse_host(text, HostKind::special);
    return parsed ? std::optional<Host>(std::move(*parsed)) : std::nullopt;
}

std::optional<std::string_view> Url::query() const noexcept {
    if (query_start_ == NONE) return std::nullopt;
    const std::uint32_t end =
        fragment_start_ != NONE ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
    return slice(query_start_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (fragment_start_ == NONE) return std::nullopt;
    return slice(fragment_start_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::string Url::serialize(ExcludeFragment exclude) const {
    if (exclude == ExcludeFragment::yes && fragment_start_ != NONE)
        return href_.substr(0, fragment_start_);
    return href_;
}

Origin Url::origin() const {
    switch (kind_) {
        case SchemeKind::http:
        case SchemeKind::https:
        case SchemeKind::ws:
        case SchemeKind::wss:
        case SchemeKind::ftp:
            // Special URLs other than file always have a host.
            return Origin(TupleOrigin{std::string(scheme()), host().value_or(EmptyHost{}), port_});
        case SchemeKind::file:
            return Origin::opaque();
        case SchemeKind::other:
            break;
    }
    if (scheme() == "blob") {
        // A blob URL has the origin of the URL it wraps, when that is an
        // http, https or file URL.
        auto inner = parse_url(path());
        if (inner && (inner->kind_ == SchemeKind::http || inner->kind_ == SchemeKind::https ||
                      inner->kind_ == SchemeKind::file)) {
            return inner->origin();
        }
    }
    return Origin::opaque();
}

bool same_origin(const Url& a, const Url& b) {
    const auto has_tuple_origin = [](const Url& url) {
        return url.is_special() && url.scheme_kind() != SchemeKind::file;
    };
    if (has_tuple_origin(a) && has_tuple_origin(b)) {
        return a.scheme_kind() == b.scheme_kind() && a.port() == b.port() &&
               a.host_text() == b.host_text();
    }
    if (a.scheme() != "blob" && b.scheme() != "blob") return false;
    return same_origin(a.origin(), b.origin());
}

UrlAttributes url_attributes(const Url& url) {
    UrlAttributes a;
    a.href = url.href();
    a.origin = url.origin().serialize();
    // Built in place, with room reserved, not as a sum of temporaries: GCC 12
    // at -O3 takes the insert into a temporary for a copy that may overlap
    // (a false -Wrestrict).
    a.protocol.reserve(url.scheme().size() + 1);
    a.protocol.append(url.scheme()).push_back(':');
    a.username = url.username();
    a.password = url.password();
    a.hostname = url.host_text();
    a.host = a.hostname;
    if (url.port()) {
        a.host.push_back(':');
        append_port(a.host, *url.port());
        append_port(a.port, *url.port());
    }
    a.pathname = url.path();
    if (const auto query = url.query(); query && !query->empty()) {
        a.search.reserve(query->size() + 1);
        a.search.append(1, '?').append(*query);
    }
    if (const auto fragment = url.fragment(); fragment && !fragment->empty()) {
        a.hash.reserve(fragment->size() + 1);
        a.hash.append(1, '#').append(*fragment);
    }
    return a;
}

}  // namespace tandrel
