// The forwarded-launch payload decoder on any bytes of any length, in both
// forms, and the encoder on any pieces.
//
// - Nothing past the length given is read: decoding the first bytes of the
//   input in place gives what decoding an exact copy of them gives (and
//   AddressSanitizer watches that copy's end).
// - The current form is the pieces between the zero bytes, the older one
//   the pieces between the "|"s before the first zero byte, each repaired as
//   UTF-8, as a splitter written here finds them; any other kind is refused.
// - Encoding and decoding again gives the message back; a payload that is
//   already valid UTF-8 encodes back to its own bytes. Pieces with
//   ill-formed UTF-8 or zero bytes come back repaired, never split.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/launch_message.h"
#include "core/utf8.h"
#include "fuzz_check.h"

namespace tandrel {
namespace {

// The pieces of `bytes` between every `separator`, each repaired as UTF-8.
std::vector<std::string> reference_pieces(std::string_view bytes, char separator) {
    std::vector<std::string> pieces(1);
    for (const char c : bytes) {
        if (c == separator) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    for (std::string& piece : pieces) piece = replace_invalid_utf8(std::move(piece));
    return pieces;
}

LaunchMessage message_of(std::vector<std::string> pieces) {
    LaunchMessage message;
    message.working_directory = pieces.front();
    message.arguments.assign(pieces.begin() + 1, pieces.end());
    return message;
}

// A piece as it arrives: repaired as UTF-8, a zero byte as U+FFFD.
std::string as_sent(std::string_view piece) {
    std::string out;
    for (const char c : replace_invalid_utf8(std::string(piece))) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void check_decode(std::string_view payload) {
    const auto current = decode_launch_payload(LAUNCH_MESSAGE_KIND, payload);
    FUZZ_CHECK(current.has_value(), payload);
    FUZZ_CHECK(*current == message_of(reference_pieces(payload, '\0')), payload);

    const auto legacy = decode_launch_payload(LEGACY_LAUNCH_MESSAGE_KIND, payload);
    FUZZ_CHECK(legacy.has_value(), payload);
    const std::string_view before_zero = payload.substr(0, payload.find('\0'));
    FUZZ_CHECK(*legacy == message_of(reference_pieces(before_zero, '|')), payload);

    FUZZ_CHECK(!decode_launch_payload(0, payload), payload);
    FUZZ_CHECK(!decode_launch_payload(LAUNCH_MESSAGE_KIND + 1, payload), payload);
    FUZZ_CHECK(!decode_launch_payload(UINT64_MAX, payload), payload);

    // A decoded message encodes back to a payload that decodes to it again,
    // and to the payload itself when that was valid UTF-8.
    const std::string encoded =
        encode_launch_payload(current->working_directory, current->arguments);
    FUZZ_CHECK(decode_launch_payload(LAUNCH_MESSAGE_KIND, encoded) == current, payload);
    if (is_valid_utf8(payload)) FUZZ_CHECK(encoded == payload, payload);
}

// Reading stops at the length given: a prefix decoded in place, with the
// rest of the input behind it, decodes like an exact copy of the prefix.
void check_bounds(std::string_view input) {
    for (const std::size_t length : {input.size() / 2, input.size() - (input.empty() ? 0 : 1)}) {
        const std::unique_ptr<char[]> copy(new char[length]);
        if (length != 0) std::memcpy(copy.get(), input.data(), length);
        const std::string_view exact(copy.get(), length);
        const std::string_view prefix = input.substr(0, length);
        for (const std::uint64_t kind : {LAUNCH_MESSAGE_KIND, LEGACY_LAUNCH_MESSAGE_KIND}) {
            FUZZ_CHECK(decode_launch_payload(kind, prefix) == decode_launch_payload(kind, exact),
                       input);
        }
    }
}

// Any pieces (here the input's lines, zero bytes and ill-formed UTF-8
// included) come back from a round trip as sent.
void check_round_trip(std::string_view input) {
    std::vector<std::string> lines(1);
    for (const char c : input) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    const std::string working_directory = lines.front();
    const std::vector<std::string> arguments(lines.begin() + 1, lines.end());

    const std::string payload = encode_launch_payload(working_directory, arguments);
    const auto decoded = decode_launch_payload(LAUNCH_MESSAGE_KIND, payload);
    FUZZ_CHECK(decoded.has_value(), input);
    FUZZ_CHECK(decoded->working_directory == as_sent(working_directory), input);
    FUZZ_CHECK(decoded->arguments.size() == arguments.size(), input);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        FUZZ_CHECK(decoded->arguments[i] == as_sent(arguments[i]), input);
    }
}

}  // namespace
}  // namespace tandrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tandrel::check_decode(input);
    tandrel::check_bounds(input);
    tandrel::check_round_trip(input);
    return 0;
}
