#include "orvik/platform/kit/class_factory.h"

namespace orvik::kit {

ClassTable::ClassTable(std::span<const ClassEntry> entries) {
  // The destructor takes the module's creation lock: constructing the module object first makes
  // it outlive every class table at static destruction.
  GetModule();
  for (const ClassEntry& e : entries) slots_.push_back({e, nullptr});
}

ClassTable::~ClassTable() {
  ReleaseClassObjects();
}

void ClassTable::ReleaseClassObjects() {
  std::vector<IUnknown*> drop;
  {
    CreationLockGuard guard;
    for (Slot& s : slots_) {
      if (s.classObject) drop.push_back(s.classObject);
      s.classObject = nullptr;
    }
  }
  for (IUnknown* u : drop) u->Release();
}

HRESULT ClassTable::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  Slot* slot = nullptr;
  for (Slot& s : slots_) {
    if (IsEqualCLSID(*s.entry.clsid, rclsid)) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  IUnknown* object = nullptr;
  {
    CreationLockGuard guard;
    if (slot->classObject == nullptr) {
      void* created = nullptr;
      HRESULT hr = slot->entry.createClassObject(IID_IUnknown, &created);
      if (FAILED(hr)) return hr;
      slot->classObject = static_cast<IUnknown*>(created);
    }
    object = slot->classObject;
    object->AddRef();  // keeps it alive past the lock if the table is cleared meanwhile
  }
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  if (SUCCEEDED(hr) && *ppv == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

}  // namespace orvik::kit
