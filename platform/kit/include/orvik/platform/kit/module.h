// The module object of the COM template kit: one per module (each shared object that links the
// kit has its own, because the kit is a static library built with hidden visibility).
//
// It keeps the module's lock count (live objects plus server locks, changed with interlocked
// operations, so any thread may call Lock/Unlock), the module-wide lock that serialises
// class-object creation, and the window classes the kit registered for this module, which it
// unregisters when the module object is destroyed (at static destruction, i.e. module unload).
#pragma once

#include <vector>

#include "orvik/platform/win32/threads.h"
#include "orvik/platform/window/window.h"

namespace orvik::kit {

class Module {
 public:
  Module();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Both return the new count. Thread-safe.
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;

  // What a module's DllCanUnloadNow answers for the kit's part: S_OK at a zero lock count,
  // S_FALSE otherwise.
  HRESULT CanUnloadNow() const;

  // True when one of the module-wide critical sections failed to initialise; the module's
  // entry point then refuses the process attach.
  bool InitFailed() const { return initFailed_; }

  // The lock that serialises class-object creation (and the kit's window-class registration).
  // Recursive.
  void EnterCreationLock();
  void LeaveCreationLock();

  // The module handle used for window classes. Defaults to a value unique to this module;
  // the module's entry point may set the handle it was given.
  HINSTANCE Instance() const { return instance_; }
  void SetInstance(HINSTANCE instance) { instance_ = instance; }

  // Remembers a window class registered by the kit for unregistration at module unload.
  // Called under the creation lock.
  void AddWindowClass_Locked(ATOM atom, HINSTANCE instance);

 private:
  LONG volatile lockCount_ = 0;
  bool initFailed_ = false;
  bool creationLockReady_ = false;
  CRITICAL_SECTION creationLock_;
  HINSTANCE instance_;
  struct RegisteredClass {
    ATOM atom;
    HINSTANCE instance;
  };
  std::vector<RegisteredClass> windowClasses_;
};

// This module's module object, constructed on first use.
Module& GetModule();

// Scoped hold of the module's creation lock.
class CreationLockGuard {
 public:
  CreationLockGuard() { GetModule().EnterCreationLock(); }
  ~CreationLockGuard() { GetModule().LeaveCreationLock(); }
  CreationLockGuard(const CreationLockGuard&) = delete;
  CreationLockGuard& operator=(const CreationLockGuard&) = delete;
};

}  // namespace orvik::kit
