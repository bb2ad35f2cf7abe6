// IUnknown and IClassFactory, and the identifiers of the core COM interfaces. Interfaces are
// abstract classes whose virtual methods stand in the published vtable order; they have no
// virtual destructor (it would add a vtable slot).
#pragma once

#include "orvik/platform/com/guid.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

#pragma GCC diagnostic pop

typedef IUnknown* LPUNKNOWN;
typedef IClassFactory* LPCLASSFACTORY;
// Signature of a module's exported class-object entry point.
typedef HRESULT (*DllGetClassObjectProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
typedef HRESULT (*DllCanUnloadNowProc)(void);
