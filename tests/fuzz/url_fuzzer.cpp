// The URL parser on any bytes, with and without a base, and the allow-list
// on what it parses.
//
// Input: the address alone, or the base, one zero byte, then the address
// (the address may hold further zero bytes). Every URL that parses, the base
// included, must
// - keep the record's invariants (Url::validate(): components in order in
//   the serialisation, the host and port its scheme calls for, the
//   serialisation parsing to the same record);
// - have the origin its scheme calls for, where an opaque origin equals no
//   origin, itself included, and both ways of comparing origins agree;
// - parse again from its href to the same URL against its base too;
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

#include "core/allow_list.h"
#include "core/brand.h"
#include "core/local_origin.h"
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
    // The schemes with a default port are those with a tuple origin.
    if (default_port(url.scheme_kind())) {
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

// A URL parsed again from its serialisation, alone (validate() checks that
// it is the same record) or against the base it was parsed against, is the
// same URL, and it gets the same allow-list decision.
void check_reparse(const Url& url, const Url* base) {
    const std::string& href = url.href();
    const auto again = parse_url(href);
    FUZZ_CHECK(again.has_value() && again->same_record(url), href);
    if (base != nullptr) {
        const auto against_base = parse_url(href, *base);
        FUZZ_CHECK(against_base.has_value() && against_base->href() == href, href);
    }

    const Url& start = start_address();
    static const AllowList allow_list(start, EXTRA_ALLOWED_HOSTS);
    const bool allowed = allow_list.allows(url);
    FUZZ_CHECK(allow_list.allows(*again) == allowed, href);
    if (allowed) {
        const bool local = url.scheme() == LOCAL_SCHEME || url.host_text() == LOCAL_HOST;
        const bool https_domain = url.scheme() == "https" && url.host_type() == HostType::domain;
        const bool start_blob = url.scheme() == "blob" && same_origin(url, start);
        FUZZ_CHECK(local || https_domain || start_blob, href);
    }
}

void check_url(const Url& url, const Url* base) {
    const std::string_view problem = url.validate();
    FUZZ_CHECK(problem.empty(), url.href() + ": " + std::string(problem));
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
