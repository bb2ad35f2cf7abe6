// Task memory: the allocator that crosses interface boundaries (strings and arrays handed to
// callers, who free them with CoTaskMemFree). Backed by the C heap; thread-safe.

#include <cstdlib>

#include "orvik/platform/com/runtime.h"

// A zero-byte request still gives a distinct pointer that CoTaskMemFree accepts.
LPVOID CoTaskMemAlloc(SIZE_T cb) {
  return std::malloc(cb ? cb : 1);
}

// A NULL block is a fresh allocation; a zero size frees the block and returns NULL.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
  std::free(pv);
}
