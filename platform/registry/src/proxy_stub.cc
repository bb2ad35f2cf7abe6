// The proxy/stub class object and its counted proxies and stubs. Everything a proxy or stub
// needs is in the shared State, so one that outlives its ProxyStubModule (a module unloaded while
// a host still holds a stub) stays valid.
#include "orvik/platform/registry/proxy_stub.h"

#include <atomic>

#include "orvik/platform/com/unknown_object.h"
#include "orvik/platform/registry/registry.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "registry_store.h"

namespace orvik::platform {

// Hands out a class object that creates proxies and stubs for a fixed list of interfaces, and
// writes or removes the registry keys that point those interfaces at this module.
// DllGetClassObject makes a Factory, whose CreateProxy and CreateStub check the IID against the
// list here before wrapping an object. Each proxy or stub raises the live count while it exists,
// and DllCanUnloadNow answers from that count. The class id and the list are filled once by the
// ProxyStubModule constructor and then only read, so just the module handle and the count are
// atomic.
struct ProxyStubModule::State {
  CLSID clsid;
  std::vector<ProxyStubInterface> interfaces;
  std::atomic<HMODULE> module{nullptr};
  std::atomic<LONG> live{0};

  // Exact match against the list: even IID_IUnknown is refused unless it was listed.
  bool Supports(REFIID iid) const {
    for (const auto& itf : interfaces) {
      if (itf.iid == iid) return true;
    }
    return false;
  }
};

namespace {

using State = ProxyStubModule::State;

// The live count shared by proxies and stubs, over the platform's reference counting.
template <typename Derived, typename Interface, const IID& Iid>
class Counted : public UnknownObject<Derived, Interface, Iid> {
 public:
  // The count goes through the member because the parameter has already been moved from.
  explicit Counted(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->live; }
  // Runs after the derived destructor's body, so the wrapped object is released before the count
  // drops and DllCanUnloadNow can answer S_OK.
  ~Counted() { --state_->live; }

 protected:
  std::shared_ptr<State> state_;
};

class Proxy final : public Counted<Proxy, IRpcProxyBuffer, IID_IRpcProxyBuffer> {
 public:
  Proxy(std::shared_ptr<State> state, IUnknown* object) : Counted(std::move(state)), object_(object) {
    // This reference is the proxy's own, separate from the one CreateProxy passes to its caller.
    object->AddRef();
  }
  ~Proxy() { Disconnect(); }
  HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer*) override { return S_OK; }
  void STDMETHODCALLTYPE Disconnect() override {
    // The exchange lets one caller alone take the old pointer, so an explicit Disconnect followed
    // by the destructor releases it once.
    if (IUnknown* old = object_.exchange(nullptr)) old->Release();
  }

 private:
  std::atomic<IUnknown*> object_;  // the riid interface of the object, one reference
};

class Stub final : public Counted<Stub, IRpcStubBuffer, IID_IRpcStubBuffer> {
 public:
  Stub(std::shared_ptr<State> state, REFIID iid) : Counted(std::move(state)), iid_(iid) {}
  ~Stub() { Disconnect(); }
  HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
    if (!server) return E_INVALIDARG;
    IUnknown* itf = nullptr;
    HRESULT hr = server->QueryInterface(iid_, reinterpret_cast<void**>(&itf));
    if (FAILED(hr)) return hr;
    // Swapped only after QueryInterface succeeded, so a failed Connect leaves the stub on its
    // previous server.
    if (IUnknown* old = object_.exchange(itf)) old->Release();
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() override {
    if (IUnknown* old = object_.exchange(nullptr)) old->Release();
  }
  HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE*, IRpcChannelBuffer*) override { return E_NOTIMPL; }
  IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
    // Answers only for the IID this stub was created with, not for the module's other interfaces.
    // On a match the caller receives a counted reference and must release it.
    if (riid != iid_) return nullptr;
    AddRef();
    return this;
  }
  // Tells whether a server is connected (1 or 0); it is not the stub's own reference count.
  ULONG STDMETHODCALLTYPE CountRefs() override { return object_.load() ? 1 : 0; }
  // Lends the server pointer without adding a reference, which is why DebugServerRelease has
  // nothing to do. An unconnected stub gives E_UNEXPECTED and a null pointer.
  HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = object_.load();
    return *ppv ? S_OK : E_UNEXPECTED;
  }
  void STDMETHODCALLTYPE DebugServerRelease(void*) override {}

 private:
  const IID iid_;
  std::atomic<IUnknown*> object_{nullptr};
};

// The class object. It is not counted: it holds no object of the module, only the shared state.
class Factory final : public UnknownObject<Factory, IPSFactoryBuffer, IID_IPSFactoryBuffer> {
 public:
  explicit Factory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* object, REFIID riid, IRpcProxyBuffer** proxy, void** ppv) override {
    if (!proxy || !ppv) return E_POINTER;
    *proxy = nullptr;
    *ppv = nullptr;
    if (!object) return E_INVALIDARG;
    if (!state_->Supports(riid)) return E_NOINTERFACE;
    IUnknown* itf = nullptr;
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr)) return hr;
    if (!itf) return E_NOINTERFACE;
    *proxy = new Proxy(state_, itf);
    *ppv = itf;  // the QueryInterface reference goes to the caller
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) override {
    if (!stub) return E_POINTER;
    *stub = nullptr;
    if (!state_->Supports(riid)) return E_NOINTERFACE;
    auto* made = new Stub(state_, riid);
    // A null server is allowed: the stub is returned unconnected, and Connect can supply the
    // server later.
    if (server) {
      HRESULT hr = made->Connect(server);
      if (FAILED(hr)) {
        // Drops the creation reference, which destroys the stub and takes it off the live count;
        // *stub stays null.
        made->Release();
        return hr;
      }
    }
    *stub = made;
    return S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

std::wstring GuidText(REFGUID guid) {
  // The braced form has 38 characters, 39 with the terminating zero, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

void SetString(registry_internal::Key* key, const std::wstring& name, const std::wstring& text) {
  key->SetValue(name, REG_SZ, registry_internal::StringData(text));
}

// For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT FromRegistry(LONG err) {
  return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

}  // namespace

ProxyStubModule::ProxyStubModule(const CLSID& clsid, std::vector<ProxyStubInterface> interfaces)
    : state_(std::make_shared<State>()) {
  state_->clsid = clsid;
  state_->interfaces = std::move(interfaces);
}

ProxyStubModule::~ProxyStubModule() = default;

void ProxyStubModule::SetModuleHandle(HMODULE module) {
  state_->module = module;
}
HMODULE ProxyStubModule::GetModuleHandle() const {
  return state_->module;
}
const CLSID& ProxyStubModule::clsid() const {
  return state_->clsid;
}

HRESULT ProxyStubModule::DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != state_->clsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory(state_);
  HRESULT hr = factory->QueryInterface(iid, ppv);
  // Gives up the creation reference: after a successful query the caller holds the only one, and
  // after a failed query the factory is destroyed here.
  factory->Release();
  return hr;
}

HRESULT ProxyStubModule::DllCanUnloadNow() const {
  // One live proxy and one live stub make the count 2, hence S_FALSE; S_OK needs both gone.
  return state_->live.load() == 0 ? S_OK : S_FALSE;
}
LONG ProxyStubModule::LiveProxiesAndStubs() const {
  return state_->live.load();
}

// An empty module_path means the path of the module set by SetModuleHandle, so without that call
// the result is E_UNEXPECTED and the registry is untouched.
HRESULT ProxyStubModule::Register(const std::wstring& module_path) const {
  std::wstring path = module_path;
  if (path.empty()) {
    if (state_->module.load() == nullptr) return E_UNEXPECTED;
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(state_->module, buf, 4096);
    // A result of 4096 means the path was cut off, so 4095 characters is the longest accepted. The
    // fallback code matters because a last error of 0 would turn into S_OK.
    if (n == 0 || n >= 4096) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    path.assign(buf, n);
  }
  const std::wstring clsid = GuidText(state_->clsid);
  // All keys are written within a single ChangeRegistry call, so readers don't find interfaces
  // that name a CLSID not yet registered.
  LONG err = registry_internal::ChangeRegistry([&](registry_internal::Key& root, bool* changed) {
    for (const auto& itf : state_->interfaces) {
      auto* key = registry_internal::EnsurePath(root, L"Interface\\" + GuidText(itf.iid));
      SetString(key, L"", itf.name);
      SetString(registry_internal::EnsurePath(*key, L"ProxyStubClsid32"), L"", clsid);
      // Stored as decimal text, not as a REG_DWORD: 5 methods give "5".
      SetString(registry_internal::EnsurePath(*key, L"NumMethods"), L"", std::to_wstring(itf.num_methods));
    }
    auto* cls = registry_internal::EnsurePath(root, L"CLSID\\" + clsid);
    SetString(cls, L"", L"PSFactoryBuffer");
    auto* server = registry_internal::EnsurePath(*cls, L"InprocServer32");
    SetString(server, L"", path);
    // "Both" lets COM load the class object directly into single-threaded and multithreaded
    // apartments.
    SetString(server, L"ThreadingModel", L"Both");
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  return FromRegistry(err);
}

HRESULT ProxyStubModule::Unregister() const {
  LONG err = registry_internal::ChangeRegistry([&](registry_internal::Key& root, bool* changed) {
    // Every path is attempted, since |= doesn't short-circuit. What RemovePath returns only feeds
    // *changed and is not treated as an error, so a partly removed registration can still be
    // cleared.
    for (const auto& itf : state_->interfaces) {
      *changed |= registry_internal::RemovePath(root, L"Interface\\" + GuidText(itf.iid));
    }
    *changed |= registry_internal::RemovePath(root, L"CLSID\\" + GuidText(state_->clsid));
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  return FromRegistry(err);
}

}  // namespace orvik::platform
