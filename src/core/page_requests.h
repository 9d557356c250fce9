// Requests from page content to the shell, and how they are answered. Pages
// reach the shell through one channel, naming a command as
// "<service>.<command>"; the program grants no page any command, so every
// request is refused.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tandrel {

// A service of the shell and the commands a page could name on it.
struct ShellService {
    std::string_view name;
    std::span<const std::string_view> commands;
};

// The commands of the shell's services: the built-in ones (windows, web views,
// the application, events, paths, images, resources, menus, tray) and the
// system opener, which the program registers.
extern const std::array<ShellService, 10> SHELL_SERVICES;

// The answer to a request that names no command: not an object, or one
// whose "command" member is not text. Both shells answer it so.
inline constexpr std::string_view INVALID_REQUEST =
    "invalid request: expected an object with a command name";

// Whether `command` is one of a service's commands, such as "window.close".
bool is_shell_command(std::string_view command) noexcept;

// The refusal a page gets for a request naming `command`: "Command <command>
// not allowed by ACL" for a command of a shell service (no page holds a
// grant for any), "Command <command> not found" for every other name (the
// program defines no command of its own).
std::string refuse_page_request(std::string_view command);

}  // namespace tandrel
