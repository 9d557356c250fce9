// The forwarded-launch message: what a later launch of the program sends to
// the running copy (working directory and arguments), as the bytes of one
// WM_COPYDATA payload. Pure byte work, so that both sides and their tests
// share one definition; the shell does the window messaging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The payload kinds (the message's dwData). The current form separates the
// pieces with zero bytes; the older one, still accepted, ends at its first
// zero byte and separates them with "|".
inline constexpr std::uint64_t LAUNCH_MESSAGE_KIND = 1543;
inline constexpr std::uint64_t LEGACY_LAUNCH_MESSAGE_KIND = 1542;

struct LaunchMessage {
    std::vector<std::string> arguments;  // the program name first
    std::string working_directory;

    bool operator==(const LaunchMessage&) const = default;
};

// The working directory, then for each argument one zero byte and the
// argument, all as UTF-8 with every ill-formed sequence replaced by U+FFFD;
// no terminating zero. A zero byte inside a piece (which no Windows command
// line or path can hold) is sent as U+FFFD too, so that it cannot split the
// piece into two on the receiving side.
std::string encode_launch_payload(std::string_view working_directory,
                                  std::span<const std::string> arguments);

// The message in `payload`, for a message of `kind`; nothing for a kind that
// is neither form. Any bytes of any length are accepted: each piece comes
// back as UTF-8 with ill-formed sequences replaced by U+FFFD, and nothing
// outside `payload` is read. An empty payload is an empty working directory
// and no argument.
std::optional<LaunchMessage> decode_launch_payload(std::uint64_t kind, std::string_view payload);

}  // namespace tandrel
