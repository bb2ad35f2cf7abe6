// Apartments: a per-thread initialisation count. There is one process and no apartment boundary,
// so both apartment kinds are accepted and nothing is marshalled; the count only lets callers
// pair CoInitializeEx and CoUninitialize as they would on Windows.

#include "orvik/platform/com/runtime.h"

namespace {

constexpr DWORD kKnownCoInitFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

thread_local unsigned t_init_count = 0;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved || (dwCoInit & ~kKnownCoInitFlags) != 0) return E_INVALIDARG;
  return t_init_count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// An unbalanced call (count already zero) is ignored rather than underflowing the count.
void CoUninitialize(void) {
  if (t_init_count > 0) --t_init_count;
}
