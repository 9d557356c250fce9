// How GTK and WebKit draw when the only GL at hand is a software rasteriser.
//
// Both draw with GL by default: GTK renders its windows with it, WebKit
// composites and paints its pages with it. On a GPU that is the fast path.
// Where GL is a software rasteriser (virtual machines, remote desktops,
// machines without a GPU driver: Mesa then runs GL on the CPU), GL only adds
// cost: GTK's cairo renderer and WebKit's CPU painting draw the same window
// sooner and hold far less memory (on a machine without GPU: the start page
// on screen about 190 ms sooner, the UI process 125 -> 53 MiB, the whole
// process tree about 90 MiB less; bench/README.md has the measurements).
//
// The rule, decided once the display is open and before anything draws:
// a GL context of the display (the GL that GTK's GL renderer would get) is
// made current and asked for its GL_RENDERER string. When that string names
// one of Mesa's software rasterisers (llvmpipe, also under zink; softpipe;
// the old "Software Rasterizer"), GSK_RENDERER=cairo and
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 are set. Anything else (a GPU, a
// virtual GPU, a driver we do not know) keeps GL. A variable the user set
// themselves is never touched, whatever its value, and when GL is not
// available at all nothing is set: GTK then falls back to cairo by itself.
//
// The check is cheap: GDK sets up GL when it opens the display (on X11 the
// window visual comes from it), so what it adds is one context, about 10 ms
// on llvmpipe, where the cairo renderer then saves GTK a context of its own.
// The two variables take effect later: GTK reads GSK_RENDERER when it
// realizes the first window, and each web process WebKit starts inherits the
// environment. The GL renderer of the display is also the GL the web
// processes get, being the same Mesa on the same machine.
#include <epoxy/gl.h>

#include <array>
#include <string_view>

#include "shell/gtk/native.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

constexpr char GTK_RENDERER_VARIABLE[] = "GSK_RENDERER";
constexpr char WEBKIT_CPU_VARIABLE[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Parts of the GL_RENDERER strings of Mesa's software rasterisers:
// "llvmpipe (LLVM 15.0.6, 256 bits)", "zink Vulkan 1.3(llvmpipe (LLVM ...))",
// "softpipe", "Software Rasterizer".
constexpr std::array<std::string_view, 3> SOFTWARE_RENDERERS = {"llvmpipe", "softpipe",
                                                                "Software Rasterizer"};

bool is_software_rasteriser(std::string_view renderer) {
    for (const std::string_view name : SOFTWARE_RENDERERS) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

// Whether the display's GL is known to be a software rasteriser; false when
// there is no GL or its renderer cannot be told.
bool gl_is_software_rasteriser(GdkDisplay* display) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkGLContext) context = gdk_display_create_gl_context(display, &error);
    if (context == nullptr || !gdk_gl_context_realize(context, &error)) return false;
    gdk_gl_context_make_current(context);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = renderer != nullptr && is_software_rasteriser(renderer);
    trace("GL renderer", renderer != nullptr ? renderer : "unknown");
    gdk_gl_context_clear_current();
    return software;
}

}  // namespace

void choose_rendering(GdkDisplay* display) {
    const bool gtk_chosen = g_getenv(GTK_RENDERER_VARIABLE) != nullptr;
    const bool webkit_chosen = g_getenv(WEBKIT_CPU_VARIABLE) != nullptr;
    if ((gtk_chosen && webkit_chosen) || display == nullptr) {
        trace("rendering", "as the user chose");
        return;
    }
    if (!gl_is_software_rasteriser(display)) {
        trace("rendering", "GTK's and WebKit's own choice");
        return;
    }
    // Set before the application registers on the session bus and before any
    // window or web view exists, while no other thread of the program reads
    // the environment.
    if (!gtk_chosen) g_setenv(GTK_RENDERER_VARIABLE, "cairo", FALSE);
    if (!webkit_chosen) g_setenv(WEBKIT_CPU_VARIABLE, "1", FALSE);
    trace("rendering", "software rasteriser: cairo renderer, CPU painting (unless chosen)");
}

}  // namespace tandrel::shell
