// Fontconfig keeps its configuration for the life of the process; LeakSanitizer would report it at exit
// in every test that lays out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
