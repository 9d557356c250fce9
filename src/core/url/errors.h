// The validation errors of the URL Standard that make parsing fail, under the
// Standard's own names. Validation errors that do not end parsing are not
// reported.
#pragma once

#include <string_view>

namespace tandrel {

enum class UrlError {
    missing_scheme_non_relative_url,  // a relative input without a usable base
    host_missing,
    port_out_of_range,
    port_invalid,
    domain_to_ascii,
    domain_invalid_code_point,
    host_invalid_code_point,
    ipv4_too_many_parts,
    ipv4_non_numeric_part,
    ipv4_out_of_range_part,
    ipv6_unclosed,
    ipv6_invalid_compression,
    ipv6_too_many_pieces,
    ipv6_multiple_compression,
    ipv6_invalid_code_point,
    ipv6_too_few_pieces,
    ipv4_in_ipv6_too_many_pieces,
    ipv4_in_ipv6_invalid_code_point,
    ipv4_in_ipv6_out_of_range_part,
    ipv4_in_ipv6_too_few_parts,
};

// The Standard's name of the error, for example "port-out-of-range".
std::string_view describe(UrlError error) noexcept;

}  // namespace tandrel
