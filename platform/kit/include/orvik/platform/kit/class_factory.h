// The class object of the COM template kit and the module's class table.
//
// ClassFactory<T> creates T through CreatorFor<T> (plain or aggregated) and moves the module's
// lock count in LockServer. Its own references do not lock the module: the class table keeps one
// class object per class from its first request until the table is destroyed (module unload).
// Thread-safe.
#pragma once

#include <span>
#include <vector>

#include "orvik/platform/com/unknown.h"
#include "orvik/platform/kit/module.h"
#include "orvik/platform/kit/object_root.h"

namespace orvik::kit {

template <class T>
class ClassFactory final : public IClassFactory {
 public:
  // Makes a class object with one reference, answering riid.
  static HRESULT CreateClassObject(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    auto* f = new (std::nothrow) ClassFactory<T>();
    if (f == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();  // the query's reference is the one handed out; on failure this frees it
    return hr;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    return CreatorFor<T>::CreateInstance(pUnkOuter, riid, ppvObject);
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) {
      GetModule().Lock();
    } else {
      GetModule().Unlock();
    }
    return S_OK;
  }

 private:
  ClassFactory() = default;
  ~ClassFactory() = default;
  LONG volatile refCount_ = 1;
};

// One class of a module's class table.
struct ClassEntry {
  const CLSID* clsid;
  // Makes the class object (e.g. ClassFactory<T>::CreateClassObject).
  HRESULT (*createClassObject)(REFIID riid, void** ppv);
};

// The module's class table with its cached class objects.
class ClassTable {
 public:
  explicit ClassTable(std::span<const ClassEntry> entries);
  ~ClassTable();  // releases the class objects
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;

  // What DllGetClassObject does with the table: E_POINTER for a NULL ppv; *ppv cleared;
  // CLASS_E_CLASSNOTAVAILABLE for a CLSID not in the table; the class object is created on
  // the first request under the module's creation lock and kept; the answer is its
  // QueryInterface for riid (CLASS_E_CLASSNOTAVAILABLE if that leaves *ppv NULL without an
  // error).
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

  // Drops the cached class objects (module unload, or tests).
  void ReleaseClassObjects();

 private:
  struct Slot {
    ClassEntry entry;
    IUnknown* classObject;  // owning; created on first request
  };
  std::vector<Slot> slots_;
};

}  // namespace orvik::kit
