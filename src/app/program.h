// The program's own flow, written once against the shell interface: the
// set-up hook, the handlers it attaches, the hand-over to the system and the
// second-launch handler. main.cpp assembles them in start-up order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/allow_list.h"
#include "core/hand_over_budget.h"
#include "core/url/url.h"
#include "shell/shell.h"

namespace tandrel {

// The label of the program's only window and of its web view.
inline constexpr std::string_view MAIN_WINDOW = "main";

// Window settings of the main window, in logical pixels.
inline constexpr shell::Size MAIN_WINDOW_SIZE{1280, 820};
inline constexpr shell::Size MAIN_WINDOW_MIN_SIZE{380, 560};

// The application context of this build: its identity and its local pages.
Result<shell::ContextRef, shell::Error> create_app_context();

// The set-up hook: parses APP_START (a failure is fatal), makes the build's
// allow-list from it and EXTRA_ALLOWED_HOSTS, describes the main window with
// it and its handlers (a refused navigation goes to open_externally) and
// builds it. Returns the shell's error when the
// window cannot be built.
shell::Status setup(const shell::AppHandle& app);

// For every request of page content to open a window (always denied by the
// shell): an allowed address loads in the main window in place of its page,
// any other goes to open_externally.
void on_new_window(const shell::AppHandle& app, const AllowList& allow_list, HandOverBudget& budget,
                   const Url& requested, const Initiator& initiator);

// Before a download of `address` is fetched: an address the download rule
// admits (core/downloads.h) is fetched; any other is not, and goes to
// open_externally when the allow-list refuses it (a local page is dropped).
// `initiator`: the gesture that asked for the download, if the shell knows
// one (a choice in the context menu), for the hand-over's budget.
bool on_download(const shell::AppHandle& app, const AllowList& allow_list, HandOverBudget& budget,
                 const Url& address, const Initiator& initiator);

// Hands a refused address to the desktop when its scheme is http, https,
// mailto or tel, as its whole text, and the budget admits it (one per
// gesture, without one at most one every two seconds); drops any other.
// Never reports anything. The budget is the window's, shared by all its
// handlers, all of which run on the event loop's thread.
void open_externally(const shell::AppHandle& app, HandOverBudget& budget, const Url& address,
                     const Initiator& initiator);

// A later launch of the program: restore, show and focus the main window,
// each request on its own. The arguments and working directory are not used.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// The one place that reports a fatal failure: the message on the standard
// error stream, then the shell's fail-fast end (shell::fail_fast), with no
// clean-up.
[[noreturn]] void fail(std::string_view message) noexcept;

}  // namespace tandrel
