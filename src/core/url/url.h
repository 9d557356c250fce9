// The URL record of the URL Standard (https://url.spec.whatwg.org/#concept-url),
// its parser, serialiser and origin.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/result.h"
#include "core/url/errors.h"
#include "core/url/host.h"

namespace tandrel {

// https://url.spec.whatwg.org/#concept-origin-tuple
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;  // none when the scheme's default
    bool operator==(const TupleOrigin&) const = default;
};

// https://url.spec.whatwg.org/#concept-origin
// An opaque origin is equal to no origin, not even to itself.
class Origin {
public:
    static Origin opaque() { return Origin(); }
    explicit Origin(TupleOrigin tuple) : value_(std::move(tuple)) {}

    bool is_opaque() const noexcept { return value_.index() == 0; }
    const TupleOrigin* tuple() const noexcept { return std::get_if<TupleOrigin>(&value_); }

    // https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin
    std::string serialize() const;

private:
    struct Opaque {};
    Origin() = default;
    std::variant<Opaque, TupleOrigin> value_;
};

// Same origin in the HTML sense, except that opaque origins never match.
bool same_origin(const Origin& a, const Origin& b) noexcept;

enum class ExcludeFragment : bool { no, yes };

class Url;

// Whether two URLs have the same origin; the same answer as comparing their
// origin() values, without building them unless a blob URL needs it.
bool same_origin(const Url& a, const Url& b);

// Schemes that the Standard treats specially, recognised once when the scheme
// is set so that later steps compare an enum instead of text.
enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

// The scheme kind of a scheme that is already ASCII lower case.
SchemeKind scheme_kind_of(std::string_view scheme) noexcept;

// https://url.spec.whatwg.org/#default-port: none for file and for every
// scheme that is not special.
constexpr std::optional<std::uint16_t> default_port(SchemeKind kind) noexcept {
    switch (kind) {
        case SchemeKind::http:
        case SchemeKind::ws:
            return 80;
        case SchemeKind::https:
        case SchemeKind::wss:
            return 443;
        case SchemeKind::ftp:
            return 21;
        case SchemeKind::file:
        case SchemeKind::other:
            break;
    }
    return std::nullopt;
}

// The kind of host a URL has, or none. After `none` come the alternatives of
// Host in their order, so that a Host's index() + 1 is its HostType.
enum class HostType : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

template <HostType type, class Alternative>
constexpr bool host_type_is =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(type) - 1, Host>,
                   Alternative>;
static_assert(host_type_is<HostType::domain, Domain> && host_type_is<HostType::ipv4, IPv4Address> &&
              host_type_is<HostType::ipv6, IPv6Address> &&
              host_type_is<HostType::opaque, OpaqueHost> &&
              host_type_is<HostType::empty, EmptyHost> &&
              std::variant_size_v<Host> == static_cast<std::size_t>(HostType::empty));

// A parsed URL. It holds its serialisation as one string and the places where
// each component starts in it, so that parsing builds a single string and
// every component is a view into it:
//
//   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
//   ["?" query] ["#" fragment]
//
// ("/." stands before a path whose first segment is empty when there is no
// host, so that the serialisation does not read back as a host.)
class Url {
public:
    std::string_view scheme() const noexcept {
        return std::string_view(href_).substr(0, scheme_end_);
    }
    SchemeKind scheme_kind() const noexcept { return kind_; }
    bool is_special() const noexcept { return kind_ != SchemeKind::other; }

    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    bool includes_credentials() const noexcept { return username_end_ != host_start_; }

    HostType host_type() const noexcept { return host_type_; }
    bool has_host() const noexcept { return host_type_ != HostType::none; }
    // The host as the host serialiser writes it; empty when there is none.
    std::string_view host_text() const noexcept { return slice(host_start_, host_end_); }
    // The host as a value, or none.
    std::optional<Host> host() const;
    std::optional<std::uint16_t> port() const noexcept { return port_; }

    // An opaque path is a single string ("mailto:a@b" has "a@b"); any other
    // path is a list of segments, given here in its serialised form with "/"
    // before every segment ("" is the empty list).
    bool has_opaque_path() const noexcept { return opaque_path_; }
    std::string_view path() const noexcept { return slice(pathname_start_, path_end()); }

    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;

    // https://url.spec.whatwg.org/#concept-url-serializer
    const std::string& href() const noexcept { return href_; }
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::no) const;

    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

    // https://url.spec.whatwg.org/#concept-url-equals
    bool operator==(const Url& other) const noexcept { return href_ == other.href_; }

    // Whether both are the same record: the same serialisation, and every
    // component at the same place in it, of the same kind.
    bool same_record(const Url& other) const noexcept;

    // The record's invariants: its components lie in order inside the
    // serialisation with the delimiters between them, the host and port fit
    // the scheme, the host text parses back to itself, and the serialisation
    // parses to this same record. Empty when they hold, otherwise what is
    // broken. Parsing checks it in builds with assertions.
    std::string_view validate() const;

private:
    friend class UrlParser;
    static constexpr std::uint32_t NONE = UINT32_MAX;

    std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
        return std::string_view(href_).substr(begin, end - begin);
    }
    std::uint32_t path_end() const noexcept {
        if (query_start_ != NONE) return query_start_;
        if (fragment_start_ != NONE) return fragment_start_;
        return static_cast<std::uint32_t>(href_.size());
    }

    std::string href_;
    std::uint32_t scheme_end_ = 0;    // the ":" after the scheme
    std::uint32_t username_end_ = 0;  // ":" before the password, "@", or the host start
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t pathname_start_ = 0;
    std::uint32_t query_start_ = NONE;     // the "?"
    std::uint32_t fragment_start_ = NONE;  // the "#"
    std::optional<std::uint16_t> port_;
    SchemeKind kind_ = SchemeKind::other;
    HostType host_type_ = HostType::none;
    bool opaque_path_ = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser, without a state
// override. `input` is UTF-8; invalid sequences are read as U+FFFD, as a
// browser decoding the same bytes would.
Result<Url, UrlError> parse_url(std::string_view input);
Result<Url, UrlError> parse_url(std::string_view input, const Url& base);
Result<Url, UrlError> parse_url(std::string_view input, const Url* base);

// The getters of the URL API (https://url.spec.whatwg.org/#api), as a page's
// script would read them.
struct UrlAttributes {
    std::string href;
    std::string origin;
    std::string protocol;
    std::string username;
    std::string password;
    std::string host;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};
UrlAttributes url_attributes(const Url& url);

// Whether `url` is a web address: http or https.
inline bool is_web_address(const Url& url) noexcept {
    return url.scheme_kind() == SchemeKind::http || url.scheme_kind() == SchemeKind::https;
}

}  // namespace tandrel
