// Proxy/stub support for a module's marshalled interfaces: their registration and the proxy/stub
// class object (IPSFactoryBuffer) that the module's DllGetClassObject hands out for its
// proxy/stub CLSID.
//
// There is one process and no apartment boundary, so nothing is marshalled: a proxy is a counted
// holder of the object it stands for, and callers use the object's own interface, which is what a
// proxy would forward every call to. In that setting CreateProxy's first argument is the object
// (not an outer unknown, since no proxy manager aggregates it). Proxies and stubs are counted so
// that the module's DllCanUnloadNow can refuse while any is alive. The platform's RPC runtime
// registration functions take compiler-generated proxy tables, which do not exist here; modules
// use ProxyStubModule instead. Thread-safe: counts are interlocked, the rest is immutable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvik/platform/com/unknown.h"

inline constexpr IID IID_IPSFactoryBuffer = {
    0xD5F569D0, 0x593B, 0x101A, {0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A}};
inline constexpr IID IID_IRpcProxyBuffer = {
    0xD5F56A34, 0x593B, 0x101A, {0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A}};
inline constexpr IID IID_IRpcStubBuffer = {
    0xD5F56AFC, 0x593B, 0x101A, {0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A}};
inline constexpr IID IID_IRpcChannelBuffer = {
    0xD5F56B60, 0x593B, 0x101A, {0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A}};

struct IRpcChannelBuffer;  // never provided: there is no channel within one process
struct tagRPCOLEMESSAGE;
typedef struct tagRPCOLEMESSAGE RPCOLEMESSAGE;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IRpcProxyBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* pRpcChannelBuffer) = 0;
  virtual void STDMETHODCALLTYPE Disconnect() = 0;
};

struct IRpcStubBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IUnknown* pUnkServer) = 0;
  virtual void STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* _prpcmsg, IRpcChannelBuffer* _pRpcChannelBuffer) = 0;
  virtual IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) = 0;
  virtual ULONG STDMETHODCALLTYPE CountRefs() = 0;
  virtual HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** ppv) = 0;
  virtual void STDMETHODCALLTYPE DebugServerRelease(void* pv) = 0;
};

struct IPSFactoryBuffer : IUnknown {
  // pUnkOuter: the object the proxy stands for. *ppv receives its riid interface (a reference for
  // the caller); *ppProxy holds another until Disconnect or its release.
  virtual HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* pUnkOuter, REFIID riid, IRpcProxyBuffer** ppProxy,
                                                void** ppv) = 0;
  // A stub connected to pUnkServer's riid interface. Invoke answers E_NOTIMPL: no messages arrive.
  virtual HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* pUnkServer, IRpcStubBuffer** ppStub) = 0;
};

#pragma GCC diagnostic pop

namespace orvik::platform {

struct ProxyStubInterface {
  IID iid;
  std::wstring name;
  ULONG num_methods;  // vtable slots, IUnknown's three included
};

// One per module, usually a static object of the module:
//   static ProxyStubModule g_ps(CLSID_MyProxyStub, {{IID_IMine, L"IMine", 10}});
//   DllMain:            g_ps.SetModuleHandle(hinst)
//   DllGetClassObject:  if (g_ps.DllGetClassObject(clsid, iid, ppv) == S_OK) return S_OK; ...
//   DllCanUnloadNow:    g_ps.DllCanUnloadNow() == S_OK && module lock count is 0
//   DllRegisterServer:  g_ps.Register()      DllUnregisterServer: g_ps.Unregister()
class ProxyStubModule {
 public:
  ProxyStubModule(const CLSID& clsid, std::vector<ProxyStubInterface> interfaces);
  ~ProxyStubModule();
  ProxyStubModule(const ProxyStubModule&) = delete;
  ProxyStubModule& operator=(const ProxyStubModule&) = delete;

  // The module whose path Register writes when it is given none.
  void SetModuleHandle(HMODULE module);
  HMODULE GetModuleHandle() const;
  const CLSID& clsid() const;

  // Answers only the proxy/stub CLSID (CLASS_E_CLASSNOTAVAILABLE otherwise), for IUnknown and
  // IPSFactoryBuffer (E_NOINTERFACE otherwise). E_POINTER for a NULL ppv.
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const;
  // S_OK when no proxy or stub made by this module's class object is alive, else S_FALSE.
  HRESULT DllCanUnloadNow() const;
  LONG LiveProxiesAndStubs() const;

  // For each interface: Interface\{IID} (default = name) with ProxyStubClsid32 = {clsid} and
  // NumMethods = the slot count; and CLSID\{clsid} = "PSFactoryBuffer" with InprocServer32 =
  // module path, ThreadingModel "Both". One atomic change; an empty path means the module's own
  // (GetModuleFileNameW of the handle given to SetModuleHandle).
  HRESULT Register(const std::wstring& module_path = std::wstring()) const;
  // Removes every Interface\{IID} of the list and CLSID\{clsid}. Keys already gone are fine.
  HRESULT Unregister() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvik::platform
