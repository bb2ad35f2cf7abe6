// Handle values are multiples of four from a 64-bit counter, so a closed handle is never handed
// out again and a stale one is reported as invalid instead of naming someone else's object.
#include "handle_table.h"

#include <mutex>
#include <unordered_map>

#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"

namespace orvik::platform::internal {
namespace {

struct Table {
  std::mutex mu;
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

Table& GetTable() {
  static Table* table = new Table();  // never destroyed: handles may be closed during exit
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
  Table& t = GetTable();
  std::shared_ptr<KernelObject> object;
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

std::shared_ptr<KernelObject> LookupHandleOfKindOrSetError(HANDLE handle, HandleKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace orvik::platform::internal

ORVIK_API BOOL CloseHandle(HANDLE hObject) {
  // The object itself goes when its last user lets go: a file's descriptor is closed, a running
  // thread carries on detached.
  std::shared_ptr<orvik::platform::internal::KernelObject> object =
      orvik::platform::internal::UnregisterHandle(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();
  return TRUE;
}
