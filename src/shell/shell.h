// The shell: the event loop, the windows with their web views, the
// single-instance guard, the system opener and the page-to-shell channel, as
// the program's own flow (src/app) uses them. Each platform implements these
// types and functions in its own folder (src/shell/gtk/ on Linux); nothing
// here names a platform type.
//
// Calls run on the event-loop thread unless they say otherwise. A failure is
// reported as a value; nothing here throws on purpose.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/allow_list.h"
#include "core/color.h"
#include "core/content_store.h"
#include "core/hand_over_budget.h"
#include "core/permissions.h"
#include "core/result.h"
#include "core/url/url.h"

namespace tandrel::shell {

// What went wrong, as text that can be printed.
struct Error {
    std::string text;
};

// The value of an operation that succeeded and gives nothing back.
struct Done {};

using Status = Result<Done, Error>;

// ---------------------------------------------------------------------------
// Application context

// The program's identity, fixed when it is built.
struct Identity {
    std::string name;        // the product name
    std::string version;     // major.minor.patch
    std::string identifier;  // reverse-domain; names the single-instance guard and the profile
};

// The read-only value created once before the shell is built and kept for the
// life of the process: the identity, the content store of the local pages and
// what the platform adds (icons, for example).
class Context;
using ContextRef = std::shared_ptr<const Context>;

Result<ContextRef, Error> create_context(Identity identity, ContentStore pages);

// Ends the process at once, without clean-up, as the platform ends a
// process that can do nothing safe any more: abort() on Linux (SIGABRT),
// the fail-fast end on Windows (status 0xC0000409).
[[noreturn]] void fail_fast() noexcept;

// Runs `job` on a new thread with a stack of `stack_size` bytes, named `name`,
// and waits for it to end. Fails with the system's description when the
// thread cannot be started; `job` has then not run.
Status run_on_new_thread(std::string_view name, std::size_t stack_size,
                         const std::function<void()>& job);

// ---------------------------------------------------------------------------
// The running application

// The shell's application, shared by every copy of the handle. A handle stays
// valid after the event loop has ended; the operations then find no window.
class Application;
using AppHandle = std::shared_ptr<Application>;

// A window of the application together with its web view. Holding one keeps
// the platform objects alive, not the window open.
class Window;
using WindowRef = std::shared_ptr<Window>;

// The window with `label`, or null when there is none.
WindowRef find_window(const AppHandle& app, std::string_view label);

Status unminimize(const Window& window);
Status show(const Window& window);
Status focus(const Window& window);

// Tells the window's web view to load `address` in place of its page.
Status navigate(const Window& window, const Url& address);

// Hands `address` (the whole address text) to the desktop's default handler
// for its scheme and returns without waiting for the program it starts.
// Success means only that the request is on its way.
Status open_address(const AppHandle& app, std::string_view address);

// ---------------------------------------------------------------------------
// Windows

// Whether a navigation to `target` may proceed: where the shell asks the
// allow-list in the program's own process (a frame's navigation it cannot
// tell from the top-level document's is let through only when this admits
// it).
using NavigationFilter = std::function<bool(const Url& target)>;

// Hands an address the allow-list refused over to where it goes, the
// navigation or request that named it staying cancelled. `initiator` says
// when the shell saw it and the user's gesture it answers, if the engine
// tells one (a redirect or a script's navigation on its own answers none).
using HandOverHandler = std::function<void(const Url& refused, const Initiator& initiator)>;

// What a web view asks when page content requests a new window, with the
// request's initiator as for a hand-over. The shell always denies the
// request itself: no second web view is ever created.
using NewWindowHandler = std::function<void(const Url& requested, const Initiator& initiator)>;

// What a web view asks before it fetches a download of `address` (and of
// every address it is redirected to): whether it may. A refused download is
// not fetched; the handler has handed its address over where it goes.
using DownloadHandler = std::function<bool(const Url& address, const Initiator& initiator)>;

// What a web view asks when a page requests a permission (notifications,
// the location, the camera, ...) from `origin_address`, with the answer the
// user gave that origin for that kind before, if any: granted, refused, or
// put to the user, whose answer the shell keeps for the next time.
using PermissionHandler = std::function<PermissionDecision(const Url& origin_address,
                                                           std::optional<PermissionAnswer> stored)>;

// Sizes in logical pixels, width first; the shell multiplies them by the
// display's scale factor.
struct Size {
    double width = 0;
    double height = 0;
};

// Everything the program sets on a window and its web view; anything else
// keeps the platform's default.
struct WindowDescription {
    std::string label;  // the web view gets the same label
    Url first_address;  // a page-visible address of the local origin, or any other
    std::string title;
    Size inner_size;      // the client area at creation
    Size min_inner_size;  // for the window's whole life; no maximum
    Color background;     // the window's own background
    Color web_view_background;
    // The allow-list every top-level navigation is decided by, in whichever
    // process the shell decides it; none refuses everything.
    std::shared_ptr<const AllowList> allow_list;
    HandOverHandler hand_over;  // for each navigation the allow-list refuses
    NewWindowHandler on_new_window;
    DownloadHandler on_download;      // none: no download is fetched
    PermissionHandler on_permission;  // none: every request is refused
    // The start address, which the start page probes, if the window has one.
    // Where the engine can, the connection to its server is opened while the
    // web process is still starting, nothing requested until the page asks;
    // and the probe of a start page that waits is held back.
    std::optional<Url> start_address;
};

// Builds the window and its web view and shows it. The shell owns the window
// from then on; it closes when the user closes it.
Status build_window(const AppHandle& app, WindowDescription description);

// ---------------------------------------------------------------------------
// Start-up

// Called in the running copy for every later launch, with that launch's
// arguments (program name first) and working directory.
using SecondInstanceHandler =
    std::function<void(const AppHandle& app, const std::vector<std::string>& arguments,
                       const std::string& working_directory)>;

// Called once when the event loop is ready; an error ends the program.
using SetupHook = std::function<Status(const AppHandle& app)>;

// Answers a request of page content naming `command`. Every request is
// refused, so the answer is the refusal's text.
using PageRequestHandler = std::function<std::string(std::string_view command)>;

// The single-instance guard: a later launch hands its arguments to the
// running copy and exits with status 0.
struct SingleInstance {
    SecondInstanceHandler on_second_instance;
};

// The system opener: open_address, and the page script that comes with it,
// injected at document start into the top frame of every page after the
// shell's own channel script. Empty for none.
struct Opener {
    std::string page_script;
};

using Service = std::variant<SingleInstance, Opener>;

struct Builder {
    std::vector<Service> services;  // initialised in this order
    SetupHook setup;                // does nothing by default
    PageRequestHandler on_page_request;
};

// A builder with the shell's defaults: no service, a set-up hook that does
// nothing, and page requests answered "Command <name> not found".
Builder make_builder();

void register_single_instance(Builder& builder, SecondInstanceHandler on_second_instance);
void register_opener(Builder& builder, Opener opener);
void set_setup(Builder& builder, SetupHook setup);
void set_page_request_handler(Builder& builder, PageRequestHandler handler);

// Runs the set-up hook, as every shell does once its event loop is ready:
// an exception it lets out becomes its error, and no hook is success.
Status run_setup(const SetupHook& setup, const AppHandle& app) noexcept;

// The outcome of run() when the shell could not run the program. `display`:
// there is no display to open windows on; `profile`: the profile folder
// cannot be created or written. Both are the state of the user's session,
// not a failure of the program; the error says which display or folder.
struct RunError {
    enum class Stage { display, profile, build, setup } stage;
    Error error;
};

// Builds the shell from the context on the calling thread (the main thread),
// initialises the services in order and runs the event loop until the last
// window has closed. Returns the process's exit status: 0 after the last
// window has closed, and 0 in a later launch that handed over to the running
// copy. Fails when no display can be opened, when the shell cannot be built,
// or when the set-up hook fails; the event loop has then stopped.
Result<int, RunError> run(Builder builder, ContextRef context, int argc, char** argv);

}  // namespace tandrel::shell
