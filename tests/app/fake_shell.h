// A shell that records what the program's flow asks of it, for testing
// src/app without a display. It implements the part of src/shell/shell.h
// that the flow uses; each test creates its own application.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tandrel::shell {

class Context {
public:
    Identity identity;
    ContentStore pages;
};

class Application {
public:
    // Every request, in order: "open <address>", "navigate <label> <address>",
    // "unminimize <label>", "show <label>", "focus <label>".
    std::vector<std::string> requests;
    // Requests (by their first word) that fail.
    std::set<std::string> failing;
    // Windows built so far, found by find_window through their labels.
    std::vector<WindowDescription> windows;
    std::optional<Error> build_error;

    bool fails(const std::string& request) const { return failing.count(request) != 0; }
};

class Window {
public:
    Window(Application& app, std::string label) : app(app), label(std::move(label)) {}
    Application& app;
    const std::string label;
};

}  // namespace tandrel::shell
