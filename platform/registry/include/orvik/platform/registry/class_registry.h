// Classes registered in HKEY_CLASSES_ROOT: the registry step of CoCreateInstance, ProgIDs, and
// unloading the modules that step loaded.
//
// When liborvik_platform.so loads, it installs the registry step as CoCreateInstance's resolver:
// for a CLSID the in-process class table does not know, HKCR\CLSID\{...}\InprocServer32's default
// value names the module; it is loaded with LoadLibraryExW(LOAD_WITH_ALTERED_SEARCH_PATH) and its
// DllGetClassObject is asked. Failures: no key or no path, REGDB_E_CLASSNOTREG; the module missing,
// CO_E_DLLNOTFOUND (other load failures as HRESULT_FROM_WIN32 of the load error); no
// DllGetClassObject export, CO_E_ERRORINDLL; a damaged registry, REGDB_E_READREGDB. A module stays
// loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
// All calls are thread-safe; no lock is held while a module's entry points run.
#pragma once

#include "orvik/platform/com/unknown.h"

// HKCR\<ProgID>\CLSID's default value; a ProgID without one follows its CurVer key once.
// CO_E_CLASSSTRING when the ProgID is unknown or its CLSID text is not a GUID.
ORVIK_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{...}\ProgID's default value, in task memory (CoTaskMemFree). REGDB_E_CLASSNOTREG
// when the class has none.
ORVIK_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Frees each module loaded by the registry step whose DllCanUnloadNow answers S_OK.
ORVIK_API void CoFreeUnusedLibraries(void);

namespace orvik::platform {

// The registry step itself (what CoCreateInstance's resolver runs), for callers that want it
// without the class table in front.
HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace orvik::platform
