// The class half of the windows' WM_CLASS on X11, on a file of its own:
// GDK's X11 header brings Xlib's macros (Status, Bool, None), which the
// shell's own names would meet.
#include <string>

#include "shell/gtk/native.h"

// After the program's own headers, for those macros.
#include <gdk/x11/gdkx.h>

namespace tandrel::shell {

void set_window_class(GdkDisplay* display, const std::string& window_class) {
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_program_class(display, window_class.c_str());
    }
}

}  // namespace tandrel::shell
