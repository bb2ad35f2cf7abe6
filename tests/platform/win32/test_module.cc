// A module for the loader tests. Its DllMain asks for its own file name (which must work while
// the loader is busy with it) and reports each call to the hook the test program exports.
#include <dlfcn.h>

#include "orvik/platform/win32/modules.h"

namespace {
int g_attach_calls = 0;
}  // namespace

extern "C" {

typedef BOOL (*Win32TestDllMainHookProc)(HINSTANCE instance, DWORD reason, const WCHAR* own_path);

ORVIK_EXPORT BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  if (fdwReason == DLL_PROCESS_ATTACH) ++g_attach_calls;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(hinstDLL, path, MAX_PATH);
  auto hook = reinterpret_cast<Win32TestDllMainHookProc>(dlsym(RTLD_DEFAULT, "Win32TestDllMainHook"));
  return hook ? hook(hinstDLL, fdwReason, n ? path : nullptr) : TRUE;
}

ORVIK_EXPORT int Win32TestModuleAnswer(void) {
  return 42;
}

ORVIK_EXPORT int Win32TestModuleAttachCalls(void) {
  return g_attach_calls;
}

}  // extern "C"
