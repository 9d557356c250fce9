// The program's entry point: assembles the shell in start-up order, creates
// the application context on its own thread and runs the event loop until
// the main window closes.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "app/program.h"
#include "core/link_click_interception.h"
#include "core/page_requests.h"
#include "shell/trace.h"

namespace {

// Creating the context is one deep construction step; it gets a thread with
// a stack of its own instead of the main thread's.
constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    shell::trace("main");

    shell::Builder builder = shell::make_builder();
    shell::register_single_instance(builder, on_second_instance);
    shell::register_opener(builder, shell::Opener{std::string(LINK_CLICK_INTERCEPTION)});
    // No page holds a grant for any command, and the program defines none.
    shell::set_page_request_handler(builder, refuse_page_request);
    shell::set_setup(builder, setup);

    std::optional<Result<shell::ContextRef, shell::Error>> context;
    const shell::Status started =
        shell::run_on_new_thread("create-context", CONTEXT_STACK_SIZE, [&context] {
            try {
                context = create_app_context();
            } catch (const std::exception& error) {
                context = shell::Error{error.what()};
            }
        });
    if (!started) fail("unable to create thread with 8MiB stack: " + started.error().text);
    if (!context) fail("the application context was not created");
    if (!*context) fail(context->error().text);
    shell::trace("application context created");

    auto status = shell::run(std::move(builder), std::move(**context), argc, argv);
    if (!status && (status.error().stage == shell::RunError::Stage::display ||
                    status.error().stage == shell::RunError::Stage::profile)) {
        // Nowhere to show the window or to keep its data: the session's
        // state, not a failure of the program, so a line that says which
        // display or folder and the status 1 instead of the fail-fast end.
        std::fprintf(stderr, "tandrel: error: %s\n", status.error().error.text.c_str());
        return 1;
    }
    if (!status) {
        const shell::RunError& failure = status.error();
        fail(failure.stage == shell::RunError::Stage::setup
                 ? "Failed to setup app: " + failure.error.text
                 : "error while running the app: " + failure.error.text);
    }
    return *status;
}
