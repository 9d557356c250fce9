#include "core/page_requests.h"

#include <algorithm>

namespace tandrel {
namespace {

constexpr std::array<std::string_view, 12> WINDOW_COMMANDS = {
    "create",   "close",     "show",     "hide",      "minimize", "unminimize",
    "maximize", "set_title", "set_size", "set_focus", "set_icon", "start_dragging",
};
constexpr std::array<std::string_view, 6> WEB_VIEW_COMMANDS = {
    "create", "navigate", "reload", "print", "set_zoom", "set_background_color",
};
constexpr std::array<std::string_view, 4> APP_COMMANDS = {"name", "version", "identifier", "exit"};
constexpr std::array<std::string_view, 3> EVENT_COMMANDS = {"listen", "unlisten", "emit"};
constexpr std::array<std::string_view, 3> PATH_COMMANDS = {"resolve", "data_folder",
                                                           "cache_folder"};
constexpr std::array<std::string_view, 2> IMAGE_COMMANDS = {"from_bytes", "size"};
constexpr std::array<std::string_view, 1> RESOURCES_COMMANDS = {"close"};
constexpr std::array<std::string_view, 4> MENU_COMMANDS = {"create", "append", "remove", "popup"};
constexpr std::array<std::string_view, 4> TRAY_COMMANDS = {"create", "set_icon", "set_tooltip",
                                                           "remove"};
constexpr std::array<std::string_view, 2> OPENER_COMMANDS = {"open_address", "reveal_in_folder"};

}  // namespace

const std::array<ShellService, 10> SHELL_SERVICES = {{
    {"window", WINDOW_COMMANDS},
    {"webview", WEB_VIEW_COMMANDS},
    {"app", APP_COMMANDS},
    {"event", EVENT_COMMANDS},
    {"path", PATH_COMMANDS},
    {"image", IMAGE_COMMANDS},
    {"resources", RESOURCES_COMMANDS},
    {"menu", MENU_COMMANDS},
    {"tray", TRAY_COMMANDS},
    {"opener", OPENER_COMMANDS},
}};

bool is_shell_command(std::string_view command) noexcept {
    const std::size_t dot = command.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view service = command.substr(0, dot);
    const std::string_view name = command.substr(dot + 1);
    return std::any_of(SHELL_SERVICES.begin(), SHELL_SERVICES.end(), [&](const ShellService& s) {
        return s.name == service &&
               std::find(s.commands.begin(), s.commands.end(), name) != s.commands.end();
    });
}

std::string refuse_page_request(std::string_view command) {
    std::string text = "Command ";
    text.append(command);
    text.append(is_shell_command(command) ? " not allowed by ACL" : " not found");
    return text;
}

}  // namespace tandrel
