// From the address a web view shows for a local page to the canonical local
// address that serve_local_request answers. On Windows the web view spells
// local pages http://tandrel.localhost/... and hands every request it sees
// under http://tandrel.* to the program, which rewrites it first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/local_origin.h"

namespace tandrel {

// `address` with its leading http://tandrel. (https://tandrel. for a window
// under the secure-local-scheme option) replaced by tandrel://, so
// "http://tandrel.localhost/index.html" becomes
// "tandrel://localhost/index.html". Nothing when `address` does not begin
// with that prefix, compared byte for byte.
std::optional<std::string> canonical_local_address(
    std::string_view address, SecureLocalScheme secure = SecureLocalScheme::no);

}  // namespace tandrel
