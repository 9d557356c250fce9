// The URL parser on any bytes, with and without a base, and the allow-list
// on what it parses.
//
// Input: the address alone, or the base, one zero byte, then the address
// (the address may hold further zero bytes). Every URL that parses, the base
// included, must
// - be its own serialisation: href is printable ASCII and is put together
//   exactly from its components, each a view into href, in order;
// - have the host its scheme calls for (a special scheme a non-empty host,
//   file a domain, an address or the empty host, no credentials and no port),
//   a host that parses back to itself, and never a port equal to the
//   scheme's default;
// - have the origin its scheme calls for, where an opaque origin equals no
//   origin, itself included, and both ways of comparing origins agree;
// - parse again from its href to the same URL, with or without a base;
// - get the same allow-list decision as that re-parsed URL, and be allowed
//   only as a local address, an https address with a domain, or a blob
//   address of the start origin.
// And against a base, an absolute address of another scheme (or of its own
// non-special scheme) parses exactly as it parses alone, a reference that
// begins with "#" or "?" keeps the base up to its query or its path, and a
// base with an opaque path takes no other reference.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/allow_list.h"
#include "core/brand.h"
#include "core/url/host.h"
#include "core/url/url.h"
#include "fuzz_check.h"

namespace tandrel {
namespace {

const Url& start_address() {
    static const Url start = [] {
        auto parsed = parse_url(APP_START);
        FUZZ_CHECK(parsed.has_value(), APP_START);
        return *parsed;
    }();
    return start;
}

// The default ports of the special schemes, 0 for none.
unsigned default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

// What no host may hold (a domain not "%" and DEL either); C0 controls
// other than these cannot occur, since href is printable ASCII.
constexpr std::string_view FORBIDDEN_HOST_CODE_POINTS{" #/:<>?@[\\]^|"};

bool is_special_scheme(std::string_view scheme) {
    return default_port(scheme) != 0 || scheme == "file";
}

bool has_tuple_origin(std::string_view scheme) { return default_port(scheme) != 0; }

// Whether `part` lies inside `whole`; empty views without storage count as
// lying anywhere.
bool is_view_into(std::string_view part, const std::string& whole) {
    if (part.data() == nullptr) return part.empty();
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::size_t offset_in(std::string_view part, const std::string& whole) {
    return static_cast<std::size_t>(part.data() - whole.data());
}

// href put together from the components by the serialiser's own rules.
std::string assemble(const Url& url) {
    std::string out(url.scheme());
    out.push_back(':');
    if (url.has_host()) {
        out.append("//");
        if (url.includes_credentials()) {
            out.append(url.username());
            if (!url.password().empty()) {
                out.push_back(':');
                out.append(url.password());
            }
            out.push_back('@');
        }
        out.append(url.host_text());
        if (url.port()) {
            out.push_back(':');
            out.append(std::to_string(*url.port()));
        }
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        out.append("/.");
    }
    out.append(url.path());
    if (url.query()) {
        out.push_back('?');
        out.append(*url.query());
    }
    if (url.fragment()) {
        out.push_back('#');
        out.append(*url.fragment());
    }
    return out;
}

void check_serialisation(const Url& url) {
    const std::string& href = url.href();
    for (const char c : href) {
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, href);
    }
    FUZZ_CHECK(assemble(url) == href, href);
    FUZZ_CHECK(url.serialize() == href, href);
    FUZZ_CHECK(url.serialize(ExcludeFragment::yes) ==
                   href.substr(0, href.size() - (url.fragment() ? url.fragment()->size() + 1 : 0)),
               href);

    // Each component is a view into href, and the non-empty ones follow one
    // another (where an absent component's empty view points is free).
    const std::string_view in_order[] = {
        url.scheme(),
        url.username(),
        url.password(),
        url.host_text(),
        url.path(),
        url.query().value_or(std::string_view()),
        url.fragment().value_or(std::string_view()),
    };
    std::size_t reached = 0;
    for (const std::string_view part : in_order) {
        FUZZ_CHECK(is_view_into(part, href), href);
        if (part.empty()) continue;
        FUZZ_CHECK(offset_in(part, href) >= reached, href);
        reached = offset_in(part, href) + part.size();
    }
    FUZZ_CHECK(url.scheme().data() == href.data(), href);
}

void check_scheme_and_host(const Url& url) {
    const std::string& href = url.href();
    const std::string_view scheme = url.scheme();
    FUZZ_CHECK(!scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z', href);
    for (const char c : scheme) {
        FUZZ_CHECK(
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.',
            href);
    }
    FUZZ_CHECK(url.is_special() == is_special_scheme(scheme), href);

    const HostType type = url.host_type();
    const std::string_view host = url.host_text();
    FUZZ_CHECK(url.has_host() == (type != HostType::none), href);
    FUZZ_CHECK(host.empty() == (type == HostType::none || type == HostType::empty), href);
    if (scheme == "file") {
        FUZZ_CHECK(type == HostType::domain || type == HostType::ipv4 || type == HostType::ipv6 ||
                       type == HostType::empty,
                   href);
        FUZZ_CHECK(!url.includes_credentials() && !url.port(), href);
    } else if (url.is_special()) {
        FUZZ_CHECK(type == HostType::domain || type == HostType::ipv4 || type == HostType::ipv6,
                   href);
    } else {
        FUZZ_CHECK(type == HostType::none || type == HostType::opaque || type == HostType::ipv6 ||
                       type == HostType::empty,
                   href);
    }

    // Credentials and a port need a host that is not empty; the port is never
    // the scheme's default.
    if (url.includes_credentials()) {
        FUZZ_CHECK(!host.empty(), href);
        FUZZ_CHECK(!url.username().empty() || !url.password().empty(), href);
    } else {
        FUZZ_CHECK(url.username().empty() && url.password().empty(), href);
    }
    if (url.port()) {
        FUZZ_CHECK(!host.empty(), href);
        FUZZ_CHECK(default_port(scheme) == 0 || *url.port() != default_port(scheme), href);
    }

    // The host as a value serialises to the host text, and that text parses
    // back to the same value.
    const std::optional<Host> value = url.host();
    FUZZ_CHECK(value.has_value() == url.has_host(), href);
    if (!value) return;
    FUZZ_CHECK(serialize_host(*value) == host, href);
    switch (type) {
        case HostType::domain:
            FUZZ_CHECK(std::holds_alternative<Domain>(*value), href);
            FUZZ_CHECK(!ends_in_a_number(host), href);
            for (const char c : host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), href);
            FUZZ_CHECK(host.find_first_of(FORBIDDEN_HOST_CODE_POINTS) == std::string_view::npos &&
                           host.find_first_of("%\x7F") == std::string_view::npos,
                       href);
            break;
        case HostType::ipv4:
            FUZZ_CHECK(std::holds_alternative<IPv4Address>(*value), href);
            break;
        case HostType::ipv6:
            FUZZ_CHECK(std::holds_alternative<IPv6Address>(*value), href);
            FUZZ_CHECK(host.starts_with('[') && host.ends_with(']'), href);
            break;
        case HostType::opaque:
            FUZZ_CHECK(std::holds_alternative<OpaqueHost>(*value), href);
            FUZZ_CHECK(host.find_first_of(FORBIDDEN_HOST_CODE_POINTS) == std::string_view::npos,
                       href);
            break;
        case HostType::empty:
            FUZZ_CHECK(std::holds_alternative<EmptyHost>(*value), href);
            break;
        case HostType::none:
            break;
    }
    if (type != HostType::empty) {
        const auto again =
            parse_host(host, url.is_special() ? HostKind::special : HostKind::opaque);
        FUZZ_CHECK(again.has_value() && *again == *value, href);
    }
}

void check_path(const Url& url) {
    const std::string& href = url.href();
    const std::string_view path = url.path();
    if (url.has_opaque_path()) {
        FUZZ_CHECK(!url.has_host() && !url.is_special(), href);
        FUZZ_CHECK(!path.starts_with('/'), href);
    } else {
        FUZZ_CHECK(path.empty() || path.starts_with('/'), href);
        if (url.is_special()) FUZZ_CHECK(path.starts_with('/'), href);
    }
}

void check_origin(const Url& url) {
    const std::string& href = url.href();
    const Origin origin = url.origin();
    const Origin again = url.origin();
    FUZZ_CHECK(url_attributes(url).origin == origin.serialize(), href);
    // An opaque origin equals nothing, not even itself; a tuple equals itself.
    FUZZ_CHECK(same_origin(origin, again) == !origin.is_opaque(), href);
    FUZZ_CHECK(same_origin(url, url) == !origin.is_opaque(), href);
    // Comparing URLs gives the answer of comparing their origins.
    const Url& start = start_address();
    FUZZ_CHECK(same_origin(url, start) == same_origin(origin, start.origin()), href);
    FUZZ_CHECK(same_origin(start, url) == same_origin(start.origin(), origin), href);

    const std::string_view scheme = url.scheme();
    if (has_tuple_origin(scheme)) {
        const TupleOrigin* tuple = origin.tuple();
        FUZZ_CHECK(tuple != nullptr, href);
        FUZZ_CHECK(tuple->scheme == scheme, href);
        FUZZ_CHECK(serialize_host(tuple->host) == url.host_text(), href);
        FUZZ_CHECK(tuple->port == url.port(), href);
        std::string expected = std::string(scheme) + "://" + std::string(url.host_text());
        if (url.port()) expected += ":" + std::to_string(*url.port());
        FUZZ_CHECK(origin.serialize() == expected, href);
    } else if (scheme == "blob") {
        // The origin of the address the blob URL wraps, when that is an
        // http, https or file address; opaque otherwise.
        const auto inner = parse_url(url.path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            FUZZ_CHECK(!origin.is_opaque(), href);
            FUZZ_CHECK(same_origin(origin, inner->origin()), href);
        } else {
            FUZZ_CHECK(origin.is_opaque(), href);
        }
    } else {
        FUZZ_CHECK(origin.is_opaque(), href);
        FUZZ_CHECK(origin.serialize() == "null", href);
    }
}

bool same_attributes(const UrlAttributes& a, const UrlAttributes& b) {
    return a.href == b.href && a.origin == b.origin && a.protocol == b.protocol &&
           a.username == b.username && a.password == b.password && a.host == b.host &&
           a.hostname == b.hostname && a.port == b.port && a.pathname == b.pathname &&
           a.search == b.search && a.hash == b.hash;
}

// A URL parsed again from its serialisation is the same URL, and it gets the
// same allow-list decision. `base` is the base the URL was parsed against:
// an absolute href does not depend on it.
void check_reparse(const Url& url, const Url* base) {
    const std::string& href = url.href();
    const auto again = parse_url(href);
    FUZZ_CHECK(again.has_value(), href);
    FUZZ_CHECK(again->href() == href, href);
    FUZZ_CHECK(same_attributes(url_attributes(*again), url_attributes(url)), href);
    FUZZ_CHECK(again->host_type() == url.host_type(), href);
    FUZZ_CHECK(again->has_opaque_path() == url.has_opaque_path(), href);
    if (base != nullptr) {
        const auto against_base = parse_url(href, *base);
        FUZZ_CHECK(against_base.has_value() && against_base->href() == href, href);
    }

    const Url& start = start_address();
    const bool allowed = is_allowed_url(url, start);
    FUZZ_CHECK(is_allowed_url(*again, start) == allowed, href);
    if (allowed) {
        const bool local = url.scheme() == LOCAL_SCHEME || url.host_text() == LOCAL_HOST;
        const bool https_domain = url.scheme() == "https" && url.host_type() == HostType::domain;
        const bool start_blob = url.scheme() == "blob" && same_origin(url, start);
        FUZZ_CHECK(local || https_domain || start_blob, href);
    }
}

void check_url(const Url& url, const Url* base) {
    check_serialisation(url);
    check_scheme_and_host(url);
    check_path(url);
    check_origin(url);
    check_reparse(url, base);
}

// The first character the parser looks at: leading C0 controls and spaces
// (tabs and newlines among them) are stripped.
char first_character(std::string_view input) {
    std::size_t at = 0;
    while (at < input.size() && static_cast<unsigned char>(input[at]) <= 0x20) ++at;
    return at < input.size() ? input[at] : '\0';
}

// A reference that is not an absolute address, against `base`: a fragment
// keeps all of the base but its fragment, a query all of it up to the end of
// its path; a base with an opaque path takes nothing but a fragment.
void check_relative(std::string_view input, const Url& base, const Result<Url, UrlError>& url) {
    const char first = first_character(input);
    if (first == '#') {
        FUZZ_CHECK(url.has_value(), input);
        FUZZ_CHECK(url->href().starts_with(base.serialize(ExcludeFragment::yes) + "#"), input);
        FUZZ_CHECK(url->query() == base.query(), input);
    } else if (base.has_opaque_path()) {
        FUZZ_CHECK(!url.has_value(), input);
    } else if (first == '?') {
        FUZZ_CHECK(url.has_value(), input);
        const std::string_view path = base.path();
        const std::size_t path_end =
            static_cast<std::size_t>(path.data() + path.size() - base.href().data());
        FUZZ_CHECK(url->href().starts_with(base.href().substr(0, path_end) + "?"), input);
    }
}

}  // namespace
}  // namespace tandrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::size_t zero = bytes.find('\0');
    const std::string_view input = zero == std::string_view::npos ? bytes : bytes.substr(zero + 1);
    if (const auto url = parse_url(input)) check_url(*url, nullptr);
    if (zero == std::string_view::npos) return 0;

    const auto base = parse_url(bytes.substr(0, zero));
    if (!base) return 0;
    check_url(*base, nullptr);
    const auto url = parse_url(input, *base);
    if (url) check_url(*url, &*base);

    // An absolute address uses its base only when both have the same special
    // scheme; otherwise the base changes nothing.
    const auto alone = parse_url(input);
    if (alone && (alone->scheme() != base->scheme() || !alone->is_special())) {
        FUZZ_CHECK(url.has_value() && url->href() == alone->href(), input);
    }
    if (!alone) check_relative(input, *base, url);
    return 0;
}
