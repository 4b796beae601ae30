// Windows library entry point: on process attach, turn off per-thread notifications. The
// compiler's runtime sets up the stack-protection cookie before this runs. Nothing else happens
// at load or unload; the library's state is static and zero-initialised.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
