// The URL parser's shortcuts against its state machine, on any bytes: with
// the shortcuts (the simple-absolute fast path and the whole-path append)
// every input parses to exactly the record that the state machine alone
// gives, every offset and kind included, or fails with the same error; where
// the fast path takes an input, its record is the state machine's without a
// base and keeps the record's invariants.
//
// Input: one byte that chooses what the address starts with (nothing,
// "http://", "https://" or "https://host/", so that most inputs come near the
// fast path), then the address; or after that byte a base, one zero byte and
// the address.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/url/errors.h"
#include "core/url/parser.h"
#include "core/url/url.h"
#include "fuzz_check.h"

namespace tandrel {
namespace {

using url_parser::Shortcuts;

constexpr std::string_view PREFIXES[] = {"", "http://", "https://", "https://a.example/"};

void check_both_ways(const std::string& address, const Url* base) {
    const auto reference = url_parser::parse(address, base, Shortcuts::off);
    const auto shortcut = url_parser::parse(address, base, Shortcuts::on);
    FUZZ_CHECK(reference.has_value() == shortcut.has_value(), address);
    if (!reference) {
        FUZZ_CHECK(reference.error() == shortcut.error(), address);
        return;
    }
    FUZZ_CHECK(shortcut->same_record(*reference), address);
}

}  // namespace
}  // namespace tandrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    if (size == 0) return 0;
    const std::string_view prefix = PREFIXES[data[0] % std::size(PREFIXES)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::size_t zero = bytes.find('\0');
    std::string address(prefix);
    address.append(zero == std::string_view::npos ? bytes : bytes.substr(zero + 1));

    check_both_ways(address, nullptr);
    if (const auto fast = url_parser::parse_simple_absolute(address)) {
        const auto alone = url_parser::parse(address, nullptr, Shortcuts::off);
        FUZZ_CHECK(alone.has_value() && fast->same_record(*alone), address);
        const std::string_view problem = fast->validate();
        FUZZ_CHECK(problem.empty(), address + ": " + std::string(problem));
    }
    if (zero == std::string_view::npos) return 0;

    const auto base = url_parser::parse(bytes.substr(0, zero), nullptr, Shortcuts::off);
    if (base) check_both_ways(address, &*base);
    return 0;
}
