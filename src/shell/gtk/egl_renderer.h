// GL_RENDERER of EGL's GL on an X display: what GDK's GL on X11 would get.
// Shared by the shell and tandrel-gl-renderer, which asks it in a process
// of its own (gl_renderer_main.cpp). Takes Xlib's Display without Xlib's
// header, whose macros (Status, Bool, None) would change what other headers
// say.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace tandrel::shell {

// The renderer string of an OpenGL context of EGL on `display`, made
// current on a 1 x 1 pbuffer; nothing when EGL cannot give one.
std::optional<std::string> egl_renderer(_XDisplay* display);

}  // namespace tandrel::shell
