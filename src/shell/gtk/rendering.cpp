// How GTK and WebKit draw when the only GL at hand is a software rasteriser.
//
// Both draw with GL by default, the fast path on a GPU. Where GL is a
// software rasteriser (virtual machines, remote desktops, machines without a
// GPU driver: Mesa then runs GL on the CPU), GL only adds cost: GTK's cairo
// renderer and WebKit's CPU painting draw the same window sooner and hold far
// less memory (bench/README.md has the measurements).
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
//   asks EGL on that X display, as GDK's GL on X11 does, on a display
//   connection of its own, in a child process, so that the GL driver is
//   never loaded into the program itself for the question (and a driver
//   that crashes takes only the child). When that is a software rasteriser,
//   GDK is also told to set up no GL at all (GDK_DEBUG=gl-disable, unless
//   the user set GDK_DEBUG or GSK_RENDERER), and GDK is held to X11, the
//   display that was asked. Nothing in the program's own process then draws
//   with GL, so EGL is kept from loading a driver there at all (below): the
//   software rasteriser would cost tens of MiB of relocated code. The
//   question costs about what GDK's own GL set-up would have, so GDK starts
//   no later; the saving comes after, in the web process, which WebKit sets
//   up according to the GL it finds in GTK.
// - Otherwise once the display is open, from a GL context of GDK's own: GDK
//   has set GL up by then (on X11 the window visual comes from it), so this
//   adds one context. A server that offers direct rendering, that is every
//   machine with a GPU, pays only the extension query of the first step.
//
// The variables take effect later: GTK reads GSK_RENDERER when it realizes
// the first window, and each web process WebKit starts inherits the
// environment. The programs the opener starts get the user's environment:
// the variables set here are taken out of their launch context.
#include <array>
#include <string_view>
#include <vector>

#include "shell/gtk/native.h"
#include "shell/trace.h"

// After the program's own headers: Xlib defines macros (Status, Bool, None)
// that would change what they say.
#include <X11/Xlib.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace tandrel::shell {
namespace {

constexpr char GTK_RENDERER_VARIABLE[] = "GSK_RENDERER";
constexpr char WEBKIT_CPU_VARIABLE[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr char GDK_DEBUG_VARIABLE[] = "GDK_DEBUG";
// The list of EGL vendor files of the GL dispatch library (libglvnd).
constexpr char EGL_VENDORS_VARIABLE[] = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Parts of the GL_RENDERER strings of Mesa's software rasterisers:
// "llvmpipe (LLVM 15.0.6, 256 bits)", "zink Vulkan 1.3(llvmpipe (LLVM ...))",
// "softpipe", "Software Rasterizer".
constexpr std::array<std::string_view, 3> SOFTWARE_RENDERERS = {"llvmpipe", "softpipe",
                                                                "Software Rasterizer"};

// The X extensions through which a client renders on the GPU itself.
constexpr std::array<const char*, 3> DIRECT_RENDERING_EXTENSIONS = {"DRI3", "DRI2", "NV-GLX"};

// What the first step found out.
enum class Known { nothing, software, not_software };

void set_unless_chosen(RenderingChoice& choice, const char* variable, const char* value) {
    if (g_getenv(variable) != nullptr) return;
    g_setenv(variable, value, FALSE);
    choice.set_variables.push_back(variable);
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

// GL_RENDERER of EGL's GL on `display`, on a 1 x 1 pbuffer.
Known ask_egl(Display* x_display) {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11")) return Known::nothing;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x_display, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        return Known::nothing;
    }
    Known known = Known::nothing;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_BIT, EGL_NONE};
    const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglBindAPI(EGL_OPENGL_API) &&
        eglChooseConfig(display, config_attributes, &config, 1, &configs) && configs == 1) {
        EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
            eglMakeCurrent(display, surface, surface, context)) {
            known = from_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
    eglTerminate(display);
    return known;
}

// ask_egl on a display connection of its own, in a child process: the
// answer comes back as one byte through a pipe, and a child that dies
// without one (a driver that crashed) answers nothing. It runs before GTK and
// before any other thread exists, so the child may do anything the parent
// could; it ends with _exit, running none of the parent's exit handlers.
Known ask_egl_in_child() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Known::nothing;
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return Known::nothing;
    }
    if (child == 0) {
        close(ends[0]);
        Known known = Known::nothing;
        if (Display* display = XOpenDisplay(nullptr)) known = ask_egl(display);
        const auto answer = static_cast<char>(known);
        const bool sent = write(ends[1], &answer, 1) == 1;
        _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    char answer = 0;
    ssize_t read_bytes = 0;
    do {
        read_bytes = read(ends[0], &answer, 1);
    } while (read_bytes < 0 && errno == EINTR);
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (read_bytes != 1) return Known::nothing;
    switch (static_cast<Known>(answer)) {
        case Known::software:
            return Known::software;
        case Known::not_software:
            return Known::not_software;
        case Known::nothing:
            break;
    }
    return Known::nothing;
}

// The first step: what an X display without direct rendering offers.
Known ask_before_display() {
    if (!display_is_x11()) return Known::nothing;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Known::nothing;
    const bool direct = offers_direct_rendering(display);
    XCloseDisplay(display);
    return direct ? Known::nothing : ask_egl_in_child();
}

// With GL off in GDK nothing in this process draws with GL, yet WebKit's
// side of a web view still sets EGL up, and on these displays that loads the
// software rasteriser into the program (about 20 MiB, mostly its relocated
// code, private to each process). The GL dispatch library reads its list of
// EGL vendors once, at the first EGL call: made here, before any thread,
// with a list that names no vendor, the process has EGL without a driver
// from then on, and WebKit gets its frames through shared memory. The
// variable is put back as it was at once, so the web processes (which
// composite with GL) and the programs the opener starts get the user's own
// environment. An EGL without that dispatch library ignores the variable
// and is left as it was.
void keep_gl_drivers_out() {
    const char* given = g_getenv(EGL_VENDORS_VARIABLE);
    const std::optional<std::string> saved =
        given != nullptr ? std::optional<std::string>(given) : std::nullopt;
    g_setenv(EGL_VENDORS_VARIABLE, "", TRUE);
    const bool any = epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11");
    if (saved) {
        g_setenv(EGL_VENDORS_VARIABLE, saved->c_str(), TRUE);
    } else {
        g_unsetenv(EGL_VENDORS_VARIABLE);
    }
    trace("EGL in the program", any ? "with a driver" : "without a driver");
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

void draw_on_the_cpu(RenderingChoice& choice) {
    set_unless_chosen(choice, GTK_RENDERER_VARIABLE, "cairo");
    set_unless_chosen(choice, WEBKIT_CPU_VARIABLE, "1");
}

// WebKit asks GTK for GL when it builds a web view's settings and, finding
// none, says that it disabled hardware acceleration: the choice this file
// made on purpose, which the user need not be told of at every start. Only
// that one message is dropped, and only when GL was turned off here.
constexpr std::string_view OWN_CHOICE_WARNING =
    "Disabled hardware acceleration because GTK failed to initialize GL: "
    "GL support disabled via GDK_DEBUG.";

void drop_own_choice_warning(const char* domain, GLogLevelFlags level, const char* message,
                             gpointer) noexcept {
    if (message != nullptr && std::string_view(message) == OWN_CHOICE_WARNING) return;
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

RenderingChoice prepare_rendering() {
    RenderingChoice choice;
    if (user_chose()) return choice;
    const bool gtk_free =
        g_getenv(GTK_RENDERER_VARIABLE) == nullptr && g_getenv(GDK_DEBUG_VARIABLE) == nullptr;
    switch (ask_before_display()) {
        case Known::nothing:
            return choice;
        case Known::not_software:
            choice.decided = true;
            trace("rendering", "GTK's and WebKit's own choice");
            return choice;
        case Known::software:
            choice.decided = true;
            if (gtk_free) {
                set_unless_chosen(choice, GDK_DEBUG_VARIABLE, "gl-disable");
                gdk_set_allowed_backends("x11");
                keep_gl_drivers_out();
                // WebKit logs without a domain of its own.
                g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_own_choice_warning, nullptr);
            }
            draw_on_the_cpu(choice);
            trace("rendering", gtk_free ? "software rasteriser: no GL in GTK, CPU painting"
                                        : "software rasteriser: cairo renderer, CPU painting");
            return choice;
    }
    return choice;
}

RenderingChoice choose_rendering(GdkDisplay* display, RenderingChoice prepared) {
    if (prepared.decided) return prepared;
    if (user_chose() || display == nullptr) {
        trace("rendering", "as the user chose");
        return prepared;
    }
    if (ask_gdk(display) != Known::software) {
        trace("rendering", "GTK's and WebKit's own choice");
        return prepared;
    }
    // Set before the application registers on the session bus and before any
    // window or web view exists, while no other thread of the program reads
    // the environment.
    draw_on_the_cpu(prepared);
    trace("rendering", "software rasteriser: cairo renderer, CPU painting");
    return prepared;
}

void keep_rendering_choice_out(GAppLaunchContext* context, const RenderingChoice& choice) {
    for (const char* variable : choice.set_variables) {
        g_app_launch_context_unsetenv(context, variable);
    }
}

}  // namespace tandrel::shell
