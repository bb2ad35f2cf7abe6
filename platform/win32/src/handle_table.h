// The process-wide handle table. A HANDLE is an opaque token (never a pointer that is
// dereferenced) that names a kernel object; the table holds one reference per open handle, and
// callers that use a handle keep their own reference for the duration of the call, so a
// CloseHandle on another thread never frees an object under them. Thread-safe.
#pragma once

#include <memory>

#include "orvik/platform/win32/types.h"

namespace orvik::platform::internal {

enum class HandleKind { kFile, kFind, kThread, kEvent };

class KernelObject {
 public:
  explicit KernelObject(HandleKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  HandleKind kind() const { return kind_; }

 private:
  const HandleKind kind_;
};

// Adds a handle for `object`; never returns NULL or INVALID_HANDLE_VALUE.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null for a closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// Removes the handle and hands back the table's reference (null when it was not open).
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

// The object behind `handle` when it has the given kind; otherwise null, with
// ERROR_INVALID_HANDLE as the last error.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind);

std::shared_ptr<KernelObject> LookupHandleOfKindOrSetError(HANDLE handle, HandleKind kind);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind) {
  return std::static_pointer_cast<T>(LookupHandleOfKindOrSetError(handle, kind));
}

}  // namespace orvik::platform::internal
