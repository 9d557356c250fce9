// Domain names to ASCII, as the URL Standard's host parser needs them.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/url/errors.h"

namespace tandrel {

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
// `domain` is the percent-decoded host as UTF-8 bytes. An ASCII domain is only
// lower-cased; anything else goes through UTS #46 ToASCII. Fails on an empty
// result or a forbidden domain code point.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace tandrel
