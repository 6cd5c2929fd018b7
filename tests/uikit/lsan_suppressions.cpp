// fontconfig and the desktop libraries keep their caches for the life of the process; they are not ours to
// free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\nleak:libpangoft2-1.0.so.0\nleak:libglib-2.0.so.0\nleak:libgobject-2.0."
           "so.0\nleak:libdbus-1.so.3\n";
}
