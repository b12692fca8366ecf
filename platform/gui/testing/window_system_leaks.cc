// Linked into test programs that open windows: the window system's own
// libraries (Qt's D-Bus and font configuration) keep allocations to the end
// of the process, which the leak checker of the sanitizer build would report
// as leaks of the test. They are not ours to free; everything else is
// still checked.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libQt5Core.so\n"
         "leak:libQt5Gui.so\n"
         "leak:libQt5Widgets.so\n"
         "leak:libQt5XcbQpa.so\n"
         "leak:libxcb.so\n";
}
