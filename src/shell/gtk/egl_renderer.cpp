#include "shell/gtk/egl_renderer.h"

#include <X11/Xlib.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace tandrel::shell {

std::optional<std::string> egl_renderer(_XDisplay* x_display) {
    if (x_display == nullptr || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11")) {
        return std::nullopt;
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x_display, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return std::nullopt;
    std::optional<std::string> renderer;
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
            const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            if (name != nullptr) renderer = name;
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
    eglTerminate(display);
    return renderer;
}

}  // namespace tandrel::shell
