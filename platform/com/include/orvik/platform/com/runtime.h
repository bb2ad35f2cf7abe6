// COM runtime: apartments, task memory, and object creation over the in-process class table.
// CoCreateInstance looks first in the class table (libraries and tests register built-in
// classes there), then asks the hook that the registry layer installs. Thread-safe.
#pragma once

#include "orvik/platform/com/unknown.h"

enum tagCOINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum tagCLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = 0x3,
  CLSCTX_ALL = 0x17,
};

// Per-thread count: the first call on a thread gives S_OK, later ones S_FALSE. Both apartment
// flags are accepted; there is one process and no apartment boundary.
ORVIK_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
ORVIK_API HRESULT CoInitialize(LPVOID pvReserved);
ORVIK_API void CoUninitialize(void);

ORVIK_API LPVOID CoTaskMemAlloc(SIZE_T cb);
ORVIK_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
ORVIK_API void CoTaskMemFree(LPVOID pv);

// Creation does not require CoInitializeEx on the calling thread. The context must allow an
// in-process server or handler (REGDB_E_CLASSNOTREG otherwise: there are no out-of-process
// servers). A table entry is used first; otherwise the resolver is asked for IClassFactory and
// that factory creates the object. REGDB_E_CLASSNOTREG when neither knows the class; the
// resolver's or creator's failure (CLASS_E_CLASSNOTAVAILABLE, ...) is passed back unchanged. NULL
// ppv is E_POINTER; on every failure *ppv is NULL, and a "success" without an object becomes
// E_UNEXPECTED. No lock is held while creators, resolvers or factories run.
ORVIK_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// For a table entry, a class factory whose CreateInstance calls the creator (IUnknown and
// IClassFactory are offered); otherwise the resolver answers for riid.
ORVIK_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);

namespace orvik::platform {

// A creator for a class registered in the in-process table: the same contract as
// IClassFactory::CreateInstance.
typedef HRESULT (*ClassCreator)(IUnknown* outer, REFIID riid, void** ppv);

// Registers a class in the in-process table, replacing any earlier entry for the CLSID (tests use
// this to put a fake in place). Returns the creator that stood there before, or nullptr. A NULL
// creator removes the entry. Safe to call from static initialisers of any library.
ClassCreator RegisterClassCreator(REFCLSID clsid, ClassCreator creator);
// Removes the entry; true when there was one.
bool UnregisterClassCreator(REFCLSID clsid);
ClassCreator FindClassCreator(REFCLSID clsid);

// The seam the registry layer fills in: asked for a class object when the in-process table has no
// entry. Returns CLASS_E_CLASSNOTAVAILABLE / REGDB_E_CLASSNOTREG when it cannot help.
typedef HRESULT (*ClassObjectResolver)(REFCLSID clsid, REFIID riid, void** ppv);
void SetClassObjectResolver(ClassObjectResolver resolver);

}  // namespace orvik::platform
