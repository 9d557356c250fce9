// The parser's ways through an input, for the URL layer itself and for the
// tests that hold its shortcuts to the state machine. Everyone else calls
// parse_url (url.h).
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/url/errors.h"
#include "core/url/url.h"

namespace tandrel::url_parser {

// With `on`, parse_url's shortcuts: the simple-absolute fast path in front of
// the state machine, and a path taken whole when it needs no encoding or
// dot-segment work. With `off`, the state machine alone, segment by segment:
// the reference that the shortcuts must match record for record.
enum class Shortcuts : bool { off, on };

// The basic URL parser, without the invariant check that parse_url adds in
// builds with assertions.
Result<Url, UrlError> parse(std::string_view input, const Url* base, Shortcuts shortcuts);

// The fast path alone: the URL when `input` is a simple absolute http or
// https address (a plain lower-case domain, no credentials or port, nothing
// to strip, encode or resolve), none when the state machine must parse it.
std::optional<Url> parse_simple_absolute(std::string_view input);

}  // namespace tandrel::url_parser
