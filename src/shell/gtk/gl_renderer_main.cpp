// tandrel-gl-renderer: prints GL_RENDERER of EGL's GL on the X display that
// DISPLAY names, and ends with 0; ends with 1 saying nothing when there is
// none. The program asks it before GTK opens the display (rendering.cpp): in
// this small process Mesa's driver loads in about half the time it takes in
// the program, where every symbol it needs is looked up across the web
// engine's libraries.
#include <X11/Xlib.h>

#include <cstdio>

#include "shell/gtk/egl_renderer.h"

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const auto renderer = tandrel::shell::egl_renderer(display);
    XCloseDisplay(display);
    if (!renderer) return 1;
    std::printf("%s\n", renderer->c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
