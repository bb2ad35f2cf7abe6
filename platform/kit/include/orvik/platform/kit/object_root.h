// The object root of the COM template kit, for the multithreaded model, and the object forms
// built on it.
//
// A class derives from ObjectRoot<Self> and from its interfaces, leaves IUnknown's methods
// abstract, and declares its interface table:
//
//   class Player : public ObjectRoot<Player>, public IFoo, public IBar {
//    public:
//     BEGIN_INTERFACE_TABLE(Player)
//       INTERFACE_ENTRY(IFoo)            // needs IID_IFoo in scope
//       INTERFACE_ENTRY_IID(kIidBar, IBar)
//     END_INTERFACE_TABLE()
//   };
//
// The table is searched in declared order; IUnknown is answered with the first entry, which is
// the object's identity. The object forms supply IUnknown:
//   Object<T>           a plain object; its reference count lives in the root.
//   ContainedObject<T>  the aggregated form: an inner unknown that owns a T whose own IUnknown
//                       methods forward to the outer unknown. The inner answers IUnknown itself
//                       and delegates every other IID to T's table.
// Both raise the module's lock count while they live. Reference counts change with interlocked
// operations; objects may be used from any thread. FinalRelease runs (with the count pinned far
// from zero, so self-references taken inside it cannot destroy the object twice) before T's
// destructor, including when creation fails after construction.
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "orvik/platform/com/unknown.h"
#include "orvik/platform/kit/module.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/threads.h"

namespace orvik::kit {

// The count an object is pinned at while it is torn down: far from zero either way, so that
// AddRef/Release pairs made by FinalRelease never reach zero again.
inline constexpr LONG kPinnedRefCount = -(INT32_MAX / 2);

// One interface-table entry: the IID and how to reach that interface from the object.
template <class T>
struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*get)(T* self);
};

// Searches a table in order; IUnknown yields the first entry. Adds a reference on success
// through the found interface (which reaches the outer unknown in the aggregated form).
template <class T>
HRESULT QueryInterfaceTable(T* self, std::span<const InterfaceEntry<T>> table, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (table.empty()) return E_NOINTERFACE;
  IUnknown* found = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    found = table.front().get(self);
  } else {
    for (const auto& e : table) {
      if (IsEqualIID(riid, *e.iid)) {
        found = e.get(self);
        break;
      }
    }
  }
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  *ppv = found;
  return S_OK;
}

#define BEGIN_INTERFACE_TABLE(cls)                                                \
  using InterfaceTableClass_ = cls;                                               \
  static std::span<const ::orvik::kit::InterfaceEntry<cls>> GetInterfaceTable() { \
    static constexpr ::orvik::kit::InterfaceEntry<cls> kEntries[] = {
#define INTERFACE_ENTRY_IID(iid, itf) \
  {&(iid), [](InterfaceTableClass_* p) -> IUnknown* { return static_cast<itf*>(p); }},
#define INTERFACE_ENTRY(itf) INTERFACE_ENTRY_IID(IID_##itf, itf)
#define END_INTERFACE_TABLE() \
  }                           \
  ;                           \
  return kEntries;            \
  }

// Opting out of aggregation: CreateInstance with an outer unknown answers CLASS_E_NOAGGREGATION.
#define DECLARE_NOT_AGGREGATABLE(cls) static constexpr bool kAggregatable = false;

template <class Derived>
class ObjectRoot {
 public:
  // Aggregation is allowed unless the class says otherwise (DECLARE_NOT_AGGREGATABLE).
  static constexpr bool kAggregatable = true;

  ObjectRoot() { refCount_ = 0; }
  ~ObjectRoot() {
    if (lockReady_) DeleteCriticalSection(&lock_);
  }
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  // Hooks a class may hide with its own: FinalConstruct runs after construction (a failure
  // destroys the object and is returned by the creator), FinalRelease before destruction.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // The object's own critical section, set up by the creators before FinalConstruct. Its
  // failure to initialise is returned as that HRESULT.
  HRESULT InitialConstruct() {
    if (lockReady_) return S_OK;
    if (!InitializeCriticalSectionAndSpinCount(&lock_, 0)) {
      DWORD err = GetLastError();
      return err != 0 ? HRESULT_FROM_WIN32(err) : E_OUTOFMEMORY;
    }
    lockReady_ = true;
    return S_OK;
  }
  void Lock() {
    if (lockReady_) EnterCriticalSection(&lock_);
  }
  void Unlock() {
    if (lockReady_) LeaveCriticalSection(&lock_);
  }

  // Plain form: the reference count.
  ULONG InternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  ULONG InternalRelease() { return static_cast<ULONG>(InterlockedDecrement(&refCount_)); }
  LONG RefCountForTesting() const { return refCount_; }

  // Aggregated form: the outer unknown (shares its storage with the count).
  void SetOuterUnknown(IUnknown* outer) { outerUnknown_ = outer; }
  IUnknown* OuterUnknown() const { return outerUnknown_; }
  ULONG OuterAddRef() { return outerUnknown_->AddRef(); }
  ULONG OuterRelease() { return outerUnknown_->Release(); }
  HRESULT OuterQueryInterface(REFIID riid, void** ppv) { return outerUnknown_->QueryInterface(riid, ppv); }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
    Derived* self = static_cast<Derived*>(this);
    return QueryInterfaceTable<Derived>(self, Derived::GetInterfaceTable(), riid, ppv);
  }
  // The identity: the first interface of the table, without a reference.
  IUnknown* GetUnknown() { return Derived::GetInterfaceTable().front().get(static_cast<Derived*>(this)); }

  // Pins the count far from zero while the object is being torn down.
  void PinForDestruction() { refCount_ = kPinnedRefCount; }

 private:
  union {
    LONG volatile refCount_;
    IUnknown* outerUnknown_;
  };
  bool lockReady_ = false;
  CRITICAL_SECTION lock_;
};

// The plain object form.
template <class Base>
class Object final : public Base {
 public:
  Object() { GetModule().Lock(); }
  ~Object() {
    this->PinForDestruction();
    this->FinalRelease();
    GetModule().Unlock();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = this->InternalRelease();
    if (n == 0) delete this;
    return n;
  }
};

// The aggregated form: the inner unknown that owns the object. The outer holds this
// IUnknown; the object's interfaces forward IUnknown calls to the outer.
template <class Base>
class ContainedObject final : public IUnknown {
 public:
  explicit ContainedObject(IUnknown* outer) {
    contained_.SetOuterUnknown(outer);
    GetModule().Lock();
  }
  ~ContainedObject() {
    refCount_ = kPinnedRefCount;
    contained_.FinalRelease();
    GetModule().Unlock();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      // The inner unknown answers for itself; this is what keeps the aggregate's identity
      // with the outer.
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return contained_.InternalQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  Base* Contained() { return &contained_; }
  HRESULT InitialConstruct() { return contained_.InitialConstruct(); }
  HRESULT FinalConstruct() { return contained_.FinalConstruct(); }

 private:
  // The object with IUnknown forwarding to the outer unknown.
  class Forwarding final : public Base {
   public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return this->OuterQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->OuterAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->OuterRelease(); }
  };

  LONG volatile refCount_ = 0;
  Forwarding contained_;
};

// Creation as the class factory does it:
//   1. allocate and construct (nothrow; failure is E_OUTOFMEMORY);
//   2. the object's critical section, then FinalConstruct; for the plain object the reference
//      count is raised by one around it; any success code counts as S_OK;
//   3. QueryInterface for riid.
// If step 2 or 3 fails, the object is destroyed and the failure returned. With an outer
// unknown riid must be IID_IUnknown (the outer must hold the inner unknown), else
// CLASS_E_NOAGGREGATION, as for a class that refuses aggregation.
template <class T>
struct CreatorFor {
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) {
      if constexpr (!T::kAggregatable) {
        return CLASS_E_NOAGGREGATION;
      } else {
        if (!IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* p = new (std::nothrow) ContainedObject<T>(outer);
        if (p == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = p->InitialConstruct();
        if (SUCCEEDED(hr)) hr = p->FinalConstruct();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        if (FAILED(hr)) {
          delete p;
          return hr;
        }
        return S_OK;
      }
    }
    auto* p = new (std::nothrow) Object<T>();
    if (p == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = p->InitialConstruct();
    if (SUCCEEDED(hr)) {
      // Guards against the object releasing itself to zero while it initialises.
      p->InternalAddRef();
      hr = p->FinalConstruct();
      p->InternalRelease();
    }
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    return S_OK;
  }
};

}  // namespace orvik::kit
