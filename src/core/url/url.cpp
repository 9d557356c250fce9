#include "core/url/url.h"

#include <charconv>

#include "core/url/parser.h"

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

bool Url::same_record(const Url& other) const noexcept {
    return href_ == other.href_ && scheme_end_ == other.scheme_end_ &&
           username_end_ == other.username_end_ && host_start_ == other.host_start_ &&
           host_end_ == other.host_end_ && pathname_start_ == other.pathname_start_ &&
           query_start_ == other.query_start_ && fragment_start_ == other.fragment_start_ &&
           port_ == other.port_ && kind_ == other.kind_ && host_type_ == other.host_type_ &&
           opaque_path_ == other.opaque_path_;
}

// The checks follow the serialiser (https://url.spec.whatwg.org/#concept-url-serializer)
// from the scheme to the fragment, then the host and port against the scheme,
// then the parse of the serialisation.
std::string_view Url::validate() const {
    const std::string_view href = href_;
    const auto size = static_cast<std::uint32_t>(href.size());
    if (href.size() >= NONE) return "the serialisation is too long for its offsets";
    for (const char c : href) {
        if (c < 0x20 || c > 0x7E)
            return "the serialisation holds a byte that is not printable ASCII";
    }

    // The scheme and its ":".
    if (scheme_end_ == 0 || scheme_end_ >= size || href[scheme_end_] != ':')
        return "the scheme does not end at a \":\"";
    if (!(href[0] >= 'a' && href[0] <= 'z'))
        return "the scheme does not start with a lower-case letter";
    for (const char c : scheme()) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return "the scheme holds a byte that no scheme holds";
    }
    if (kind_ != scheme_kind_of(scheme())) return "the scheme kind is not the scheme's";

    // The authority: "//", the credentials and "@", the host, ":" and the port.
    if (has_host()) {
        if (href.substr(scheme_end_ + 1, 2) != "//") return "a host without \"//\" before it";
        if (!(scheme_end_ + 3 <= username_end_ && username_end_ <= host_start_ &&
              host_start_ <= host_end_ && host_end_ <= pathname_start_ && pathname_start_ <= size))
            return "the authority's offsets are out of order";
        if (includes_credentials()) {
            if (href[host_start_ - 1] != '@') return "the credentials do not end with \"@\"";
            if (username_end_ + 1 != host_start_ && href[username_end_] != ':')
                return "no \":\" between the username and the password";
            if (username_end_ + 2 == host_start_) return "an empty password after \":\"";
            if (username().empty() && password().empty()) return "credentials that are both empty";
            if (username().find_first_of(":@") != std::string_view::npos ||
                password().find('@') != std::string_view::npos)
                return "a \":\" or \"@\" inside the credentials";
        } else if (username_end_ != scheme_end_ + 3) {
            return "no credentials, but the host does not follow \"//\"";
        }
        const std::string_view after_host = slice(host_end_, pathname_start_);
        if (port_) {
            char digits[8];
            const auto result = std::to_chars(digits, digits + sizeof digits, *port_);
            if (after_host.size() != static_cast<std::size_t>(result.ptr - digits) + 1 ||
                after_host[0] != ':' ||
                after_host.substr(1) != std::string_view(digits, result.ptr - digits))
                return "the port is not \":\" and its decimal digits after the host";
        } else if (!after_host.empty()) {
            return "something lies between the host and the path";
        }
    } else {
        if (username_end_ != 0 || host_start_ != 0 || host_end_ != 0)
            return "a URL without a host has a host's offsets";
        if (port_) return "a port without a host";
        if (pathname_start_ > size) return "the path starts after the end";
        // "/." before a path whose first segment is empty.
        const bool dot = !opaque_path_ && slice(pathname_start_, path_end()).starts_with("//");
        if (pathname_start_ != scheme_end_ + 1 + (dot ? 2 : 0) ||
            (dot && href.substr(scheme_end_ + 1, 2) != "/."))
            return "the path does not follow the scheme (and \"/.\" where needed)";
    }

    // The path, "?" and the query, "#" and the fragment.
    if (query_start_ != NONE &&
        (query_start_ < pathname_start_ || query_start_ >= size || href[query_start_] != '?'))
        return "the query does not start at a \"?\" after the path";
    if (fragment_start_ != NONE &&
        (fragment_start_ < (query_start_ != NONE ? query_start_ + 1 : pathname_start_) ||
         fragment_start_ >= size || href[fragment_start_] != '#'))
        return "the fragment does not start at a \"#\" after the path and query";
    if (path().find_first_of("?#") != std::string_view::npos)
        return "the path holds \"?\" or \"#\"";
    if (query() && query()->find('#') != std::string_view::npos) return "the query holds \"#\"";
    if (opaque_path_) {
        if (has_host() || is_special())
            return "an opaque path in a URL with a host or special scheme";
        if (path().starts_with('/')) return "an opaque path that starts with \"/\"";
    } else if (!path().empty() && !path().starts_with('/')) {
        return "a path of segments that does not start with \"/\"";
    } else if (is_special() && path().empty()) {
        return "a special URL with an empty path";
    }

    // The host and port the scheme calls for.
    const bool host_text_empty = host_end_ == host_start_;
    if (host_text_empty != (host_type_ == HostType::none || host_type_ == HostType::empty))
        return "the host text is empty for a host that is not the empty host";
    switch (kind_) {
        case SchemeKind::file:
            if (host_type_ == HostType::none || host_type_ == HostType::opaque)
                return "a file URL without a domain, an address or the empty host";
            if (includes_credentials() || port_) return "a file URL with credentials or a port";
            if (host_text() == "localhost") return "a file URL whose host is \"localhost\"";
            break;
        case SchemeKind::other:
            if (host_type_ == HostType::domain || host_type_ == HostType::ipv4)
                return "a domain or an IPv4 address in a URL that is not special";
            break;
        default:
            if (host_type_ != HostType::domain && host_type_ != HostType::ipv4 &&
                host_type_ != HostType::ipv6)
                return "a special URL without a domain or an address";
            break;
    }
    if ((includes_credentials() || port_) && host_text_empty)
        return "credentials or a port without a host";
    if (port_ && port_ == default_port(kind_)) return "the scheme's default port is kept";
    if (host_type_ != HostType::none && host_type_ != HostType::empty) {
        const auto again =
            parse_host(host_text(), is_special() ? HostKind::special : HostKind::opaque);
        if (!again || static_cast<HostType>(again->index() + 1) != host_type_ ||
            serialize_host(*again) != host_text())
            return "the host text does not parse back to itself";
    }

    // The serialisation parses to this record.
    const auto again = url_parser::parse(href, nullptr, url_parser::Shortcuts::on);
    if (!again) return "the serialisation does not parse";
    if (!again->same_record(*this)) return "the serialisation parses to another record";
    return {};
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
