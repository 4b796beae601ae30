// Windows library entry point: on process attach, turn off per-thread notifications; always
// report success. The stack-protection guard is set up before this runs: the runtime's real entry
// (DllMainCRTStartup) runs the stack protector's initialiser, which seeds the guard from the
// system's random source, and then calls DllMain. Nothing else happens at load or unload; the
// library's state is static and zero-initialised.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
