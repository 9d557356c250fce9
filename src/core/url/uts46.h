// UTS #46 ToASCII as the URL Standard's domain to ASCII uses it, provided by
// each platform's build: through ICU (uts46_icu.cpp), or through the
// system's IdnToAscii on Windows (src/shell/win32/uts46.cpp).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/url/errors.h"

namespace tandrel {

// `domain` (well-formed UTF-8 with at least one non-ASCII code point) with
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules and transitional
// processing off; hyphen and DNS length errors are not errors here.
Result<std::string, UrlError> uts46_to_ascii(std::string_view domain);

}  // namespace tandrel
