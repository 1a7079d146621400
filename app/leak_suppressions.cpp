// The leak report of an AddressSanitizer build leaves out what libraries of the desktop
// keep until the process ends (their own caches and connections, never freed at exit).
// LeakSanitizer asks for this text itself, so the build applies it without any setting.
// Each line names a library: a leak of our own code is still reported.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libX11.so\n"
           "leak:libX11-xcb.so\n"
           "leak:libxcb.so\n"
           "leak:libxcb-*.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libxkbcommon-x11.so\n"
           "leak:libGLX.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGLdispatch.so\n"
           "leak:libEGL.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:libgallium*.so\n"
           "leak:*_dri.so\n"
           "leak:libglapi.so\n";
}
