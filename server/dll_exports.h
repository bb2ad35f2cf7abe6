// The four entry points of the component module OrvikDsPlay.so, as the loader, CoCreateInstance's
// registry step and registration tools find them by name. All four are thread-safe; registration
// runs on the caller's thread and writes HKEY_CLASSES_ROOT (the file named by ORVIK_REGISTRY).
#pragma once

#include "orvik/platform/com/unknown.h"

// S_OK when the module may be unloaded: no player object, server lock, proxy or stub of this
// module is alive. S_FALSE otherwise.
ORVIK_API HRESULT DllCanUnloadNow(void);
// The class object of OrvikDsPlayer or of the proxy/stub class; CLASS_E_CLASSNOTAVAILABLE for any
// other CLSID, E_POINTER for a NULL ppv.
ORVIK_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Writes the application id, the class with its ProgIDs, the type library and the proxy/stub
// entries, in that order; S_OK or the first failure (earlier steps stay done).
ORVIK_API HRESULT DllRegisterServer(void);
// Removes what DllRegisterServer wrote; S_OK or the first failure (earlier steps stay done).
ORVIK_API HRESULT DllUnregisterServer(void);

// The same entry points as function pointers, for callers that look them up with GetProcAddress.
typedef HRESULT (*DllCanUnloadNowProc)(void);
typedef HRESULT (*DllGetClassObjectProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
typedef HRESULT (*DllRegisterServerProc)(void);
typedef HRESULT (*DllUnregisterServerProc)(void);
