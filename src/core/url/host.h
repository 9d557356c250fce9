// Hosts of the URL Standard (https://url.spec.whatwg.org/#hosts): the host
// parser, the host serialiser and the five kinds of host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "core/url/errors.h"

namespace tandrel {

// An ASCII domain, already lower-cased and converted to punycode.
struct Domain {
    std::string name;
    bool operator==(const Domain&) const = default;
};

struct IPv4Address {
    std::uint32_t value = 0;
    bool operator==(const IPv4Address&) const = default;
};

struct IPv6Address {
    std::array<std::uint16_t, 8> pieces{};
    bool operator==(const IPv6Address&) const = default;
};

// The host of a non-special URL such as "git://example.net/", kept as written
// apart from percent-encoding.
struct OpaqueHost {
    std::string text;
    bool operator==(const OpaqueHost&) const = default;
};

// The host of "file:///etc" or "sc://", present but empty.
struct EmptyHost {
    bool operator==(const EmptyHost&) const = default;
};

using Host = std::variant<Domain, IPv4Address, IPv6Address, OpaqueHost, EmptyHost>;

// Whether the host parser reads the input as the host of a special URL
// (a domain or an IP address) or of a non-special one (an opaque host).
enum class HostKind { special, opaque };

// https://url.spec.whatwg.org/#concept-host-parser
// `input` is UTF-8. An empty input fails for special hosts (host-missing);
// callers that allow an empty host handle it before asking.
Result<Host, UrlError> parse_host(std::string_view input, HostKind kind);

// https://url.spec.whatwg.org/#ends-in-a-number-checker: whether an ASCII
// domain would be read as an IPv4 address.
bool ends_in_a_number(std::string_view domain) noexcept;

// https://url.spec.whatwg.org/#concept-host-serializer
std::string serialize_host(const Host& host);

// The host's text as the serialiser writes it, appended to `out`.
void append_serialized_host(std::string& out, const Host& host);

}  // namespace tandrel
