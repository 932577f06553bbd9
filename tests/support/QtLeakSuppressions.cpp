// Linked into the test binaries that draw with Qt: fontconfig keeps its font caches for the
// life of the process and never frees them, which the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
