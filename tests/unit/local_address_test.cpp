// The rewriting of the web view's local addresses into canonical local
// addresses before they reach serve_local_request.
#include "core/local_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {
namespace {

TEST(CanonicalLocalAddress, RewritesOnlyTheLeadingLocalPrefix) {
    struct Row {
        std::string_view name;
        std::string_view address;
        SecureLocalScheme secure;
        std::optional<std::string> expected;
    };
    const auto no = SecureLocalScheme::no;
    const auto yes = SecureLocalScheme::yes;
    const Row rows[] = {
        {"root", "http://tandrel.localhost/", no, "tandrel://localhost/"},
        {"page", "http://tandrel.localhost/index.html", no, "tandrel://localhost/index.html"},
        {"query and fragment kept", "http://tandrel.localhost/a?b=c#d", no,
         "tandrel://localhost/a?b=c#d"},
        {"other host under the filter", "http://tandrel.example/x", no, "tandrel://example/x"},
        {"nothing after the prefix", "http://tandrel.", no, "tandrel://"},
        {"a second prefix inside stays", "http://tandrel.localhost/http://tandrel.x", no,
         "tandrel://localhost/http://tandrel.x"},
        {"secure window", "https://tandrel.localhost/index.html", yes,
         "tandrel://localhost/index.html"},
        {"https in a plain window", "https://tandrel.localhost/", no, std::nullopt},
        {"http in a secure window", "http://tandrel.localhost/", yes, std::nullopt},
        {"no dot after the word", "http://tandrel/", no, std::nullopt},
        {"longer word", "http://tandrelx.localhost/", no, std::nullopt},
        {"prefix not at the start", " http://tandrel.localhost/", no, std::nullopt},
        {"upper case is not the web view's spelling", "HTTP://tandrel.localhost/", no,
         std::nullopt},
        {"the hosted app", "https://app.tandrel.com/tandrel/app", no, std::nullopt},
        {"already canonical", "tandrel://localhost/", no, std::nullopt},
        {"empty", "", no, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(canonical_local_address(row.address, row.secure), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace tandrel
