// How GTK and WebKit draw when the only GL at hand is a software rasteriser.
//
// Both draw with GL by default: GTK renders its windows with it, WebKit
// composites and paints its pages with it. On a GPU that is the fast path.
// Where GL is a software rasteriser (virtual machines, remote desktops,
// machines without a GPU driver: Mesa then runs GL on the CPU), GL only adds
// cost: GTK's cairo renderer and WebKit's CPU painting draw the same window
// sooner and hold far less memory (bench/README.md has the measurements).
//
// The rule: the program asks GL for its GL_RENDERER string. When that names
// one of Mesa's software rasterisers (llvmpipe, also under zink; softpipe;
// the old "Software Rasterizer"), GSK_RENDERER=cairo and
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 are set. Anything else (a GPU, a
// virtual GPU, a driver we do not know) keeps GL. A variable the user set
// themselves is never touched, whatever its value, and when GL is not
// available at all nothing is set: GTK then falls back to cairo by itself.
//
// Where it asks, in two steps:
// - Before the display opens, when the display is certain to be X11 and its
//   server offers no direct rendering (none of the DRI3, DRI2 and NV-GLX
//   extensions, as on Xvfb, Xvnc and other virtual displays): the program
//   asks EGL on that X display, as GDK's GL on X11 does. It asks in a small
//   process of its own, tandrel-gl-renderer, where Mesa's driver loads in
//   about half the time it takes here among the web engine's libraries
//   (about 60 against 130 ms on llvmpipe); in this process when the helper
//   cannot be run. When that is a software rasteriser, GDK is also told to
//   set up no GL at all (GDK_DEBUG=gl-disable, unless the user set
//   GDK_DEBUG or GSK_RENDERER): GDK then starts without the GL set-up that
//   would cost it about 120 ms, and the web process, which WebKit sets up
//   according to the GL it finds in GTK, holds far less (measured here:
//   the hosted app on screen about 80 ms sooner and the web process
//   147 -> 89 MiB, with the question asked in this process). GDK is then
//   held to X11, the display that was asked.
// - Otherwise once the display is open, from a GL context of GDK's own: GDK
//   has set GL up by then (on X11 the window visual comes from it), so this
//   adds one context, about 10 ms. A server that offers direct rendering,
//   that is every machine with a GPU, pays only the extension query of the
//   first step, about 1 ms.
//
// The variables take effect later: GTK reads GSK_RENDERER when it realizes
// the first window, and each web process WebKit starts inherits the
// environment. The programs the opener starts get the user's environment:
// the variables set here are taken out of their launch context.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/egl_renderer.h"
#include "shell/gtk/native.h"
#include "shell/trace.h"

// After the program's own headers: Xlib defines macros (Status, Bool, None)
// that would change what they say.
#include <X11/Xlib.h>
#include <epoxy/gl.h>

namespace tandrel::shell {
namespace {

constexpr char GTK_RENDERER_VARIABLE[] = "GSK_RENDERER";
constexpr char WEBKIT_CPU_VARIABLE[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr char GDK_DEBUG_VARIABLE[] = "GDK_DEBUG";

// Parts of the GL_RENDERER strings of Mesa's software rasterisers:
// "llvmpipe (LLVM 15.0.6, 256 bits)", "zink Vulkan 1.3(llvmpipe (LLVM ...))",
// "softpipe", "Software Rasterizer".
constexpr std::array<std::string_view, 3> SOFTWARE_RENDERERS = {"llvmpipe", "softpipe",
                                                                "Software Rasterizer"};

// The X extensions through which a client renders on the GPU itself.
constexpr std::array<const char*, 3> DIRECT_RENDERING_EXTENSIONS = {"DRI3", "DRI2", "NV-GLX"};

// What the first step found out.
enum class Known { nothing, software, not_software };

// The variables this file set, for the opener's launch context.
std::vector<const char*>& set_variables() {
    static std::vector<const char*> variables;
    return variables;
}

void set_unless_chosen(const char* variable, const char* value) {
    if (g_getenv(variable) != nullptr) return;
    g_setenv(variable, value, FALSE);
    set_variables().push_back(variable);
}

bool is_software_rasteriser(std::string_view renderer) {
    for (const std::string_view name : SOFTWARE_RENDERERS) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

Known from_renderer(const char* renderer) {
    trace("GL renderer", renderer != nullptr ? renderer : "unknown");
    if (renderer == nullptr) return Known::nothing;
    return is_software_rasteriser(renderer) ? Known::software : Known::not_software;
}

// Whether GDK will open an X11 display: GDK_BACKEND says x11, or it is not
// set and nothing names a Wayland display, which GDK would try first (as
// the Wayland client library finds one: WAYLAND_SOCKET, WAYLAND_DISPLAY, or
// wayland-0 in the runtime folder).
bool display_is_x11() {
    if (g_getenv("DISPLAY") == nullptr) return false;
    const char* backend = g_getenv("GDK_BACKEND");
    if (backend != nullptr) return std::string_view(backend) == "x11";
    if (g_getenv("WAYLAND_SOCKET") != nullptr || g_getenv("WAYLAND_DISPLAY") != nullptr) {
        return false;
    }
    g_autofree char* socket = g_build_filename(g_get_user_runtime_dir(), "wayland-0", nullptr);
    return !g_file_test(socket, G_FILE_TEST_EXISTS);
}

bool offers_direct_rendering(Display* display) {
    for (const char* extension : DIRECT_RENDERING_EXTENSIONS) {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (XQueryExtension(display, extension, &opcode, &event, &error)) return true;
    }
    return false;
}

// Where tandrel-gl-renderer is: beside the program (a build tree), or where
// the installation puts it relative to the program (GL_RENDERER_INSTALLED,
// from the build). Nothing when neither is an executable file.
std::optional<std::string> helper_path() {
    g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
    if (self == nullptr) return std::nullopt;
    g_autofree char* folder = g_path_get_dirname(self);
    for (const char* relative : {GL_RENDERER_BESIDE, GL_RENDERER_INSTALLED}) {
        g_autofree char* path = g_build_filename(folder, relative, nullptr);
        if (g_file_test(path, G_FILE_TEST_IS_REGULAR) &&
            g_file_test(path, G_FILE_TEST_IS_EXECUTABLE)) {
            return std::string(path);
        }
    }
    return std::nullopt;
}

// The renderer as tandrel-gl-renderer prints it: an answer (itself empty
// when the helper found none), or nothing when the helper could not be run.
std::optional<std::optional<std::string>> ask_helper() {
    const std::optional<std::string> path = helper_path();
    if (!path) return std::nullopt;
    char* argv[] = {const_cast<char*>(path->c_str()), nullptr};
    g_autofree char* out = nullptr;
    int status = 0;
    if (!g_spawn_sync(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                      nullptr, nullptr, &out, nullptr, &status, nullptr)) {
        return std::nullopt;
    }
    trace("GL renderer asked", path->c_str());
    if (!g_spawn_check_wait_status(status, nullptr) || out == nullptr) {
        return std::optional<std::string>();
    }
    std::string renderer(out);
    while (!renderer.empty() && (renderer.back() == '\n' || renderer.back() == '\r')) {
        renderer.pop_back();
    }
    if (renderer.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(renderer));
}

// The first step: what an X display without direct rendering offers, asked
// in tandrel-gl-renderer, or in this process when that cannot be run.
Known ask_before_display() {
    if (!display_is_x11()) return Known::nothing;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Known::nothing;
    if (offers_direct_rendering(display)) {
        XCloseDisplay(display);
        return Known::nothing;
    }
    std::optional<std::optional<std::string>> renderer = ask_helper();
    if (!renderer) {
        trace("GL renderer asked", "in this process");
        renderer = egl_renderer(display);
    }
    XCloseDisplay(display);
    return from_renderer(*renderer ? (*renderer)->c_str() : nullptr);
}

// The second step: GDK's own GL on the open display.
Known ask_gdk(GdkDisplay* display) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkGLContext) context = gdk_display_create_gl_context(display, &error);
    if (context == nullptr || !gdk_gl_context_realize(context, &error)) return Known::nothing;
    gdk_gl_context_make_current(context);
    const Known known = from_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    gdk_gl_context_clear_current();
    return known;
}

bool user_chose() {
    return g_getenv(GTK_RENDERER_VARIABLE) != nullptr && g_getenv(WEBKIT_CPU_VARIABLE) != nullptr;
}

void draw_on_the_cpu() {
    set_unless_chosen(GTK_RENDERER_VARIABLE, "cairo");
    set_unless_chosen(WEBKIT_CPU_VARIABLE, "1");
}

// Whether the first step has decided; the second then asks nothing.
bool decided = false;

}  // namespace

void prepare_rendering() {
    if (user_chose()) return;
    const bool gtk_free = g_getenv(GTK_RENDERER_VARIABLE) == nullptr &&
                          g_getenv(GDK_DEBUG_VARIABLE) == nullptr;
    switch (ask_before_display()) {
        case Known::nothing:
            return;
        case Known::not_software:
            decided = true;
            trace("rendering", "GTK's and WebKit's own choice");
            return;
        case Known::software:
            decided = true;
            if (gtk_free) {
                set_unless_chosen(GDK_DEBUG_VARIABLE, "gl-disable");
                gdk_set_allowed_backends("x11");
            }
            draw_on_the_cpu();
            trace("rendering", gtk_free ? "software rasteriser: no GL in GTK, CPU painting"
                                        : "software rasteriser: cairo renderer, CPU painting");
            return;
    }
}

void choose_rendering(GdkDisplay* display) {
    if (decided) return;
    if (user_chose() || display == nullptr) {
        trace("rendering", "as the user chose");
        return;
    }
    if (ask_gdk(display) != Known::software) {
        trace("rendering", "GTK's and WebKit's own choice");
        return;
    }
    // Set before the application registers on the session bus and before any
    // window or web view exists, while no other thread of the program reads
    // the environment.
    draw_on_the_cpu();
    trace("rendering", "software rasteriser: cairo renderer, CPU painting");
}

void keep_rendering_choice_out(GAppLaunchContext* context) {
    for (const char* variable : set_variables()) g_app_launch_context_unsetenv(context, variable);
}

}  // namespace tandrel::shell
