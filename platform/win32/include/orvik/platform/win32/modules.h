// Module loader: LoadLibraryExW/GetProcAddress/FreeLibrary with Windows load counts. On the first
// load of a module its exported `DllMain` (if any) is called with DLL_PROCESS_ATTACH; when the
// last reference goes it is called with DLL_PROCESS_DETACH before the module is unloaded.
// Thread-safe; loads and frees are serialised by one loader lock.
#pragma once

#include "orvik/platform/win32/types.h"

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

typedef intptr_t (*FARPROC)(void);
typedef BOOL (*DllMainProc)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

ORVIK_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
ORVIK_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
ORVIK_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
ORVIK_API BOOL FreeLibrary(HMODULE hLibModule);
// NULL module: the running program. Answers in drive form; truncates (and sets
// ERROR_INSUFFICIENT_BUFFER) when nSize is too small, always terminating the string.
ORVIK_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The module already loaded under this name or path (no load count change), or NULL.
ORVIK_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

namespace orvik::platform {
// The module handle of the shared object that contains `address` (for a module that was not
// loaded through LoadLibraryExW, for example one linked at start-up), or NULL.
HMODULE ModuleFromAddress(const void* address);
}  // namespace orvik::platform
