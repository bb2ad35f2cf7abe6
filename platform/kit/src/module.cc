#include "orvik/platform/kit/module.h"

#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::kit {
namespace {
// Its address is this module's default instance handle: unique per module in the process.
char g_moduleTag;
}  // namespace

Module::Module() : instance_(&g_moduleTag) {
  if (InitializeCriticalSectionAndSpinCount(&creationLock_, 0)) {
    creationLockReady_ = true;
  } else {
    initFailed_ = true;
  }
}

Module::~Module() {
  // Classes that still have windows stay registered (UnregisterClassW refuses them); their
  // procedure is this module's code, so a host must destroy its windows before unloading.
  for (const RegisteredClass& c : windowClasses_) {
    UnregisterClassW(MAKEINTATOM(c.atom), c.instance);
  }
  if (creationLockReady_) {
    creationLockReady_ = false;
    DeleteCriticalSection(&creationLock_);
  }
}

LONG Module::Lock() {
  return InterlockedIncrement(&lockCount_);
}
LONG Module::Unlock() {
  return InterlockedDecrement(&lockCount_);
}
LONG Module::GetLockCount() const {
  return InterlockedCompareExchange(const_cast<LONG volatile*>(&lockCount_), 0, 0);
}
HRESULT Module::CanUnloadNow() const {
  return GetLockCount() == 0 ? S_OK : S_FALSE;
}

void Module::EnterCreationLock() {
  if (creationLockReady_) EnterCriticalSection(&creationLock_);
}
void Module::LeaveCreationLock() {
  if (creationLockReady_) LeaveCriticalSection(&creationLock_);
}

void Module::AddWindowClass_Locked(ATOM atom, HINSTANCE instance) {
  if (creationLockReady_) ORVIK_ASSERT_HELD(creationLock_);
  windowClasses_.push_back({atom, instance});
}

Module& GetModule() {
  static Module module;
  return module;
}

}  // namespace orvik::kit
