#include "core/launch_message.h"

#include "core/utf8.h"

namespace tandrel {
namespace {

// A piece of the payload, whose NULs separate the pieces: each of its own
// goes as U+FFFD.
void append_piece(std::string& payload, std::string_view piece) {
    payload += replace_nul(replace_invalid_utf8(std::string(piece)));
}

// The pieces of `bytes` between every `separator`: n separators give n + 1
// pieces, empty ones included.
std::vector<std::string> split(std::string_view bytes, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t end = bytes.find(separator);
        pieces.push_back(replace_invalid_utf8(std::string(bytes.substr(0, end))));
        if (end == std::string_view::npos) return pieces;
        bytes.remove_prefix(end + 1);
    }
}

}  // namespace

std::string encode_launch_payload(std::string_view working_directory,
                                  std::span<const std::string> arguments) {
    std::string payload;
    append_piece(payload, working_directory);
    for (const std::string& argument : arguments) {
        payload += '\0';
        append_piece(payload, argument);
    }
    return payload;
}

std::optional<LaunchMessage> decode_launch_payload(std::uint64_t kind, std::string_view payload) {
    std::vector<std::string> pieces;
    if (kind == LAUNCH_MESSAGE_KIND) {
        pieces = split(payload, '\0');
    } else if (kind == LEGACY_LAUNCH_MESSAGE_KIND) {
        pieces = split(payload.substr(0, payload.find('\0')), '|');
    } else {
        return std::nullopt;
    }
    LaunchMessage message;
    message.working_directory = std::move(pieces.front());
    message.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                             std::make_move_iterator(pieces.end()));
    return message;
}

}  // namespace tandrel
