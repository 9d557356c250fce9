// The application on GTK: a GtkApplication whose uniqueness on the session
// bus is the single-instance guard, the event loop it runs, and the window
// operations the program's handlers use.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/native.h"
#include "shell/trace.h"

// The window icons, compiled into the program as a GResource (see
// CMakeLists.txt); registered before the first window so that the icon
// theme finds the program's icon also when it is not installed.
extern "C" void tandrel_icons_register_resource(void);

namespace tandrel::shell {
namespace {

// How long a launch may take to find out whether it is the first copy and,
// when it is not, to hand over to the running copy. A running copy that does
// not answer (hung, or stopped) would keep a later launch waiting for GLib's
// own time-out of the session bus call, 25 s, and that ends in an error; the
// later launch ends with 0 after this limit instead, saying nothing, as when
// its launch has been handed over.
constexpr unsigned HAND_OVER_LIMIT_SECONDS = 10;

void end_hand_over(int) noexcept { _exit(0); }

void limit_hand_over() noexcept {
    struct sigaction action {};
    action.sa_handler = end_hand_over;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(HAND_OVER_LIMIT_SECONDS);
}

// The first copy: no limit from here on.
void lift_hand_over_limit() noexcept {
    alarm(0);
    signal(SIGALRM, SIG_DFL);
}

// GApplication says it is registered once it knows whether it is the first
// copy, and only then, inside the same g_application_register, starts the
// application up. GTK's start-up asks the session bus for desktop services
// and waits for the bus to start them, as long as a slow desktop portal
// takes, up to the bus's own time-out: the limit is for the question and a
// later launch's hand-over, and must not end a first copy that is starting.
void on_registered(GObject* object, GParamSpec*, gpointer) noexcept {
    auto* application = G_APPLICATION(object);
    if (g_application_get_is_registered(application) && !g_application_get_is_remote(application)) {
        lift_hand_over_limit();
    }
}

// Whether registering failed because the copy that owned the identifier
// ended before it answered this launch's question for its actions: the bus
// says it left without a reply, or that the name has no owner any more.
bool running_copy_ended(const GError* error) noexcept {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// One copy per user also without a session bus: the first copy holds an
// exclusive lock on a file of the profile folder for its whole life, which
// the kernel lets go when the process ends, however it ends. It is taken
// with a bus too, so that a copy started without one and a copy started
// with one keep out of each other's profile. Whether it was taken; an error
// when the profile folder or the file cannot be used.
constexpr char INSTANCE_LOCK[] = "running.lock";

Result<bool, Error> take_instance_lock(const std::string& identifier) {
    auto folder = profile_folder(identifier);
    if (!folder) return folder.error();
    g_autofree char* path = g_build_filename(folder->c_str(), INSTANCE_LOCK, nullptr);
    // Close-on-exec: the web processes and the programs the opener starts
    // must not keep the lock after the program.
    const int descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int error = errno;
        return Error{std::string("cannot open ") + path + ": " + g_strerror(error)};
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(descriptor);
        if (error == EWOULDBLOCK) return false;
        return Error{std::string("cannot lock ") + path + ": " + g_strerror(error)};
    }
    // Kept open, and so locked, until the process ends.
    return true;
}

// What the command-line handler needs while the event loop runs.
struct RunState {
    AppHandle app;
    SetupHook setup;
    std::optional<SecondInstanceHandler> on_second_instance;
    bool set_up = false;
    std::optional<Error> setup_error;
};

std::string valid_utf8(const char* text) {
    if (text == nullptr) return {};
    g_autofree char* valid = g_utf8_make_valid(text, -1);
    return valid;
}

void hand_over_launch(RunState& state, GApplicationCommandLine* command_line) {
    if (!state.on_second_instance) return;
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        // The "--" that the launching copy put in front of its arguments.
        if (i == 1 && std::strcmp(argv[i], "--") == 0) continue;
        arguments.push_back(valid_utf8(argv[i]));
    }
    const std::string working_directory =
        valid_utf8(g_application_command_line_get_cwd(command_line));
    (*state.on_second_instance)(state.app, arguments, working_directory);
}

std::optional<Error> set_up(RunState& state) {
    Status status = run_setup(state.setup, state.app);
    if (!status) return status.error();
    return std::nullopt;
}

// The first copy's own start calls the set-up hook, once; every later launch
// reaches the running copy here as a remote command line. A failed set-up
// stops the event loop at once.
int on_command_line(GApplication* gtk, GApplicationCommandLine* command_line,
                    gpointer data) noexcept {
    auto& state = *static_cast<RunState*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
        try {
            hand_over_launch(state, command_line);
        } catch (...) {
            // A failure in the second-launch handler is dropped.
        }
        return 0;
    }
    if (state.set_up) return 0;
    state.set_up = true;
    trace("set-up");
    state.setup_error = set_up(state);
    if (state.setup_error) g_application_quit(gtk);
    return 0;
}

// Ends the application handle's access to the GtkApplication when run()
// returns, whichever way it does.
struct Detach {
    Application& app;
    ~Detach() { app.gtk = nullptr; }
};

// The arguments handed to GApplication: ours behind a "--". GApplication
// parses options of its own (--gapplication-service would turn the program
// into a D-Bus service without a window); "--" ends that parsing, so no
// argument changes what the program does. The running copy gets the "--"
// with the rest and removes it again. GApplication copies the arguments, so
// `separator` and `unnamed` (the program name when the system gave none) are
// never written to.
std::vector<char*> unparsed_arguments(int argc, char** argv, char* separator, char* unnamed) {
    std::vector<char*> arguments;
    arguments.reserve(static_cast<std::size_t>(argc) + 2);
    arguments.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : unnamed);
    arguments.push_back(separator);
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return arguments;
}

// What the line the program ends with says when gtk_init_check() fails:
// the displays GDK tried, as the variables name them, since GDK gives no
// reason of its own. GDK tries the backends that GDK_BACKEND names ("x11",
// "wayland", "*" for any; every backend when it is not set); an empty
// variable names no display.
std::string describe_missing_display() {
    const char* backends = g_getenv("GDK_BACKEND");
    const bool restricted = backends != nullptr && *backends != '\0';
    bool x11 = !restricted;
    bool wayland = !restricted;
    if (restricted) {
        g_auto(GStrv) names = g_strsplit(backends, ",", -1);
        for (char** name = names; *name != nullptr; ++name) {
            const std::string_view backend = g_strstrip(*name);
            x11 = x11 || backend == "*" || backend == "x11";
            wayland = wayland || backend == "*" || backend == "wayland";
        }
    }
    std::string named;
    std::vector<std::string> unset;
    for (const auto& [variable, tried] :
         {std::pair{"DISPLAY", x11}, {"WAYLAND_DISPLAY", wayland}}) {
        if (!tried) continue;
        const char* value = g_getenv(variable);
        if (value == nullptr || *value == '\0') {
            unset.emplace_back(variable);
            continue;
        }
        // Escaped, so that the reason stays on one line.
        g_autofree char* escaped = g_strescape(value, nullptr);
        named += (named.empty() ? "" : " and ") + std::string(variable) + "=" + escaped;
    }
    std::string reason = "no display to open the window on: ";
    g_autofree char* backends_escaped = restricted ? g_strescape(backends, nullptr) : nullptr;
    if (!x11 && !wayland) {
        return reason + "GDK_BACKEND=" + backends_escaped + " names neither x11 nor wayland";
    }
    if (!named.empty()) {
        reason += named + " cannot be opened";
    } else if (unset.size() == 2) {
        reason += "neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else {
        reason += unset.front() + " is not set";
    }
    if (restricted) reason += std::string(" (GDK_BACKEND=") + backends_escaped + ")";
    return reason;
}

// Every window gets the program's icon from the icon theme; the program sets
// none of its own on a window.
void set_default_icon(const std::string& identifier) {
    tandrel_icons_register_resource();
    gtk_window_set_default_icon_name(identifier.c_str());
}

}  // namespace

Result<ContextRef, Error> create_context(Identity identity, ContentStore pages) {
    return ContextRef(std::make_shared<const Context>(std::move(identity), std::move(pages)));
}

Result<int, RunError> run(Builder builder, ContextRef context, int argc, char** argv) {
    if (!context) return RunError{RunError::Stage::build, Error{"no application context"}};
    const std::string& identifier = context->identity.identifier;
    if (!g_application_id_is_valid(identifier.c_str())) {
        return RunError{RunError::Stage::build,
                        Error{"\"" + identifier + "\" is not a valid application identifier"}};
    }
    // The program's name is the product name: GTK names the application
    // on the accessibility bus after it, which a screen reader says, and on
    // X11 GDK makes it the instance half of every window's WM_CLASS. The
    // class half is the identifier (below, once the display is open), which
    // is what the desktop entry's StartupWMClass names, so that docks and
    // task bars find the window's launcher. GApplication would otherwise
    // take the name of the executable.
    g_set_prgname(context->identity.name.c_str());
    g_set_application_name(context->identity.name.c_str());
    RenderingChoice rendering = prepare_rendering();
    if (!gtk_init_check()) {
        return RunError{RunError::Stage::display, Error{describe_missing_display()}};
    }
    trace("display opened");
    set_window_class(gdk_display_get_default(), identifier);
    // Here, before the application registers and before any window or web
    // view exists: it may set environment variables that GTK and WebKit read
    // later.
    rendering = choose_rendering(gdk_display_get_default(), std::move(rendering));

    char separator[] = "--";
    char unnamed[] = "tandrel";
    std::vector<char*> arguments = unparsed_arguments(argc, argv, separator, unnamed);
    const int arguments_argc = static_cast<int>(arguments.size()) - 1;

    bool single_instance = false;
    for (const Service& service : builder.services) {
        single_instance = single_instance || std::holds_alternative<SingleInstance>(service);
    }
    const auto flags = static_cast<GApplicationFlags>(
        G_APPLICATION_HANDLES_COMMAND_LINE | (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
    g_autoptr(GtkApplication) gtk = gtk_application_new(identifier.c_str(), flags);

    RunState state;
    state.app = std::make_shared<Application>(gtk, context, std::move(builder.on_page_request));
    state.app->rendering = std::move(rendering);
    state.setup = std::move(builder.setup);
    const Detach detach{*state.app};
    g_signal_connect(gtk, "command-line", G_CALLBACK(on_command_line), &state);

    for (Service& service : builder.services) {
        if (auto* guard = std::get_if<SingleInstance>(&service)) {
            // Claims the identifier on the session bus; without one,
            // GApplication runs as the first copy, and the profile's lock
            // below is the guard.
            limit_hand_over();
            const gulong registered =
                g_signal_connect(gtk, "notify::is-registered", G_CALLBACK(on_registered), nullptr);
            g_autoptr(GError) error = nullptr;
            bool done = g_application_register(G_APPLICATION(gtk), nullptr, &error);
            if (!done && running_copy_ended(error)) {
                // The running copy quit or crashed while this launch asked
                // it: asked again, this launch is the first copy, or hands
                // over to one that started meanwhile, under the same limit.
                trace("the running copy ended before it answered; registering again");
                g_clear_error(&error);
                done = g_application_register(G_APPLICATION(gtk), nullptr, &error);
            }
            g_signal_handler_disconnect(gtk, registered);
            if (!done) {
                lift_hand_over_limit();
                return RunError{RunError::Stage::build, Error{error->message}};
            }
            if (g_application_get_is_remote(G_APPLICATION(gtk))) {
                trace("a copy runs already, handing the launch over");
                // A later launch: the running copy gets the arguments and the
                // working directory; this process ends without a window, at
                // the latest when the limit runs out.
                g_application_run(G_APPLICATION(gtk), arguments_argc, arguments.data());
                return 0;
            }
            lift_hand_over_limit();
            const bool on_bus = g_application_get_dbus_connection(G_APPLICATION(gtk)) != nullptr;
            auto locked = take_instance_lock(identifier);
            if (!locked) return RunError{RunError::Stage::profile, locked.error()};
            if (!*locked) {
                // A copy runs that this one cannot reach: it has no bus, or
                // this one has none.
                g_printerr(
                    "tandrel: %s is already running for this user; without a session "
                    "bus its window cannot be raised from here\n",
                    context->identity.name.c_str());
                return 0;
            }
            trace(on_bus ? "registered as the first copy"
                         : "the first copy, without a session bus");
            state.on_second_instance = std::move(guard->on_second_instance);
        } else if (auto* opener = std::get_if<Opener>(&service)) {
            state.app->opener_page_script = std::move(opener->page_script);
        }
    }

    set_default_icon(identifier);
    trace("icon registered");
    const int status = g_application_run(G_APPLICATION(gtk), arguments_argc, arguments.data());
    if (state.setup_error) return RunError{RunError::Stage::setup, std::move(*state.setup_error)};
    return status;
}

WindowRef find_window(const AppHandle& app, std::string_view label) {
    if (!app || app->gtk == nullptr) return nullptr;
    for (GList* item = gtk_application_get_windows(app->gtk); item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const auto* window_label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(window), WINDOW_LABEL_KEY));
        if (window_label == nullptr || label != window_label) continue;
        auto* web_view = g_object_get_data(G_OBJECT(window), WINDOW_WEB_VIEW_KEY);
        if (web_view == nullptr || !WEBKIT_IS_WEB_VIEW(web_view)) return nullptr;
        return std::make_shared<Window>(window, WEBKIT_WEB_VIEW(web_view));
    }
    return nullptr;
}

Status unminimize(const Window& window) {
    gtk_window_unminimize(window.window.get());
    return Done{};
}

Status show(const Window& window) {
    gtk_widget_set_visible(GTK_WIDGET(window.window.get()), TRUE);
    return Done{};
}

Status focus(const Window& window) {
    gtk_window_present(window.window.get());
    return Done{};
}

// Called from the program's handlers, which run inside WebKit's signals (a
// new-window request is one): the load waits for the signal to be over.
Status navigate(const Window& window, const Url& address) {
    load_later(window.web_view.get(), address.href());
    return Done{};
}

}  // namespace tandrel::shell
