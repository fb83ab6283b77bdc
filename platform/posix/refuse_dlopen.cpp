// Linked into the fully static executables only, which the linker builds with
// --wrap=dlopen: SQLite's extension loading is the one caller of dlopen there,
// and the suite never loads an extension. The call is refused, so that a static
// program never reaches for the system's shared libraries at run time (and the
// link has no reason to warn that it might).
extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }
