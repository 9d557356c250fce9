#include "fake_shell.h"

#include <cstdlib>

namespace tandrel::shell {
namespace {

Status record(Application& app, const std::string& request, const std::string& text) {
    app.requests.push_back(request + " " + text);
    if (app.fails(request)) return Error{request + " failed"};
    return Done{};
}

}  // namespace

void fail_fast() noexcept { std::abort(); }

Result<ContextRef, Error> create_context(Identity identity, ContentStore pages) {
    return ContextRef(
        std::make_shared<const Context>(Context{std::move(identity), std::move(pages)}));
}

WindowRef find_window(const AppHandle& app, std::string_view label) {
    for (const WindowDescription& window : app->windows) {
        if (window.label == label) return std::make_shared<Window>(*app, window.label);
    }
    return nullptr;
}

Status unminimize(const Window& window) { return record(window.app, "unminimize", window.label); }

Status show(const Window& window) { return record(window.app, "show", window.label); }

Status focus(const Window& window) { return record(window.app, "focus", window.label); }

Status navigate(const Window& window, const Url& address) {
    return record(window.app, "navigate", window.label + " " + address.href());
}

Status open_address(const AppHandle& app, std::string_view address) {
    return record(*app, "open", std::string(address));
}

Status build_window(const AppHandle& app, WindowDescription description) {
    if (app->build_error) return *app->build_error;
    app->windows.push_back(std::move(description));
    return Done{};
}

}  // namespace tandrel::shell
