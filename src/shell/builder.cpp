// The builder's defaults and registrations, the same on every platform.
#include <exception>
#include <utility>

#include "shell/shell.h"

namespace tandrel::shell {

Builder make_builder() {
    Builder builder;
    builder.setup = [](const AppHandle&) -> Status { return Done{}; };
    builder.on_page_request = [](std::string_view command) {
        return "Command " + std::string(command) + " not found";
    };
    return builder;
}

void register_single_instance(Builder& builder, SecondInstanceHandler on_second_instance) {
    builder.services.emplace_back(SingleInstance{std::move(on_second_instance)});
}

void register_opener(Builder& builder, Opener opener) {
    builder.services.emplace_back(std::move(opener));
}

void set_setup(Builder& builder, SetupHook setup) { builder.setup = std::move(setup); }

void set_page_request_handler(Builder& builder, PageRequestHandler handler) {
    builder.on_page_request = std::move(handler);
}

Status run_setup(const SetupHook& setup, const AppHandle& app) noexcept {
    try {
        return setup ? setup(app) : Status(Done{});
    } catch (const std::exception& error) {
        return Error{error.what()};
    } catch (...) {
        return Error{"the set-up hook failed"};
    }
}

}  // namespace tandrel::shell
