// The in-process class table and object creation over it.
//
// The table maps a CLSID to a creator function. Libraries fill it from static initialisers when
// they load, so the table is built on first use and never destroyed (a library's own teardown may
// still unregister after this file's statics are gone). One mutex guards the map; creators,
// resolvers and class factories are always called with no lock held, so they may themselves
// create objects or change the table.

#include <atomic>
#include <map>
#include <mutex>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown_object.h"

namespace orvik::platform {
namespace {

struct ClassTable {
  std::mutex mutex;
  std::map<CLSID, ClassCreator, GuidLess> creators;  // Guarded by mutex.
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;
  return *table;
}

std::atomic<ClassObjectResolver> g_resolver{nullptr};

// Server locks taken through the table's class factories. Nothing here unloads, so the count is
// only kept to make LockServer pair up.
std::atomic<LONG> g_server_locks{0};

// The class object handed out by CoGetClassObject for a table entry: CreateInstance calls the
// creator. Reference count is atomic; the creator pointer never changes.
class TableClassFactory final : public UnknownObject<TableClassFactory, IClassFactory, IID_IClassFactory> {
 public:
  explicit TableClassFactory(ClassCreator creator) : creator_(creator) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = creator_(outer, riid, ppv);
    if (FAILED(hr)) {
      *ppv = nullptr;
    } else if (!*ppv) {
      hr = E_UNEXPECTED;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_server_locks;
    } else {
      LONG current = g_server_locks.load();
      while (current > 0 && !g_server_locks.compare_exchange_weak(current, current - 1)) {
      }
    }
    return S_OK;
  }

 private:
  const ClassCreator creator_;
};

// Out-of-process servers do not exist here; a request that allows no in-process server cannot be
// met.
bool AllowsInProcess(DWORD context) {
  return (context & CLSCTX_INPROC) != 0;
}

}  // namespace

ClassCreator RegisterClassCreator(REFCLSID clsid, ClassCreator creator) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!creator) {  // Registering no creator removes the entry rather than storing a NULL one.
    auto it = table.creators.find(clsid);
    if (it == table.creators.end()) return nullptr;
    ClassCreator old = it->second;
    table.creators.erase(it);
    return old;
  }
  auto [it, inserted] = table.creators.try_emplace(clsid, creator);
  if (inserted) return nullptr;
  ClassCreator old = it->second;
  it->second = creator;
  return old;
}

bool UnregisterClassCreator(REFCLSID clsid) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.creators.erase(clsid) != 0;
}

ClassCreator FindClassCreator(REFCLSID clsid) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.creators.find(clsid);
  return it == table.creators.end() ? nullptr : it->second;
}

void SetClassObjectResolver(ClassObjectResolver resolver) {
  g_resolver.store(resolver);
}

}  // namespace orvik::platform

using orvik::platform::ClassCreator;
using orvik::platform::ClassObjectResolver;

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!orvik::platform::AllowsInProcess(dwClsContext)) return REGDB_E_CLASSNOTREG;

  HRESULT hr;
  if (ClassCreator creator = orvik::platform::FindClassCreator(rclsid)) {
    auto* factory = new orvik::platform::TableClassFactory(creator);
    hr = factory->QueryInterface(riid, ppv);
    factory->Release();
  } else if (ClassObjectResolver resolver = orvik::platform::g_resolver.load()) {
    hr = resolver(rclsid, riid, ppv);
  } else {
    hr = REGDB_E_CLASSNOTREG;
  }
  if (FAILED(hr)) {
    *ppv = nullptr;
  } else if (!*ppv) {
    hr = E_UNEXPECTED;  // A success without an object would send the caller through NULL.
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!orvik::platform::AllowsInProcess(dwClsContext)) return REGDB_E_CLASSNOTREG;

  HRESULT hr;
  if (ClassCreator creator = orvik::platform::FindClassCreator(rclsid)) {
    hr = creator(pUnkOuter, riid, ppv);
  } else if (ClassObjectResolver resolver = orvik::platform::g_resolver.load()) {
    IClassFactory* factory = nullptr;
    hr = resolver(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && !factory) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(pUnkOuter, riid, ppv);
      factory->Release();
    }
  } else {
    hr = REGDB_E_CLASSNOTREG;
  }
  if (FAILED(hr)) {
    *ppv = nullptr;
  } else if (!*ppv) {
    hr = E_UNEXPECTED;
  }
  return hr;
}
