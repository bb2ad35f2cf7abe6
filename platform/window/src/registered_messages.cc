// RegisterWindowMessageW over the process-wide atom table (window_state.cc).

#include "orvik/platform/win32/errors.h"
#include "window_state.h"

using namespace orvik::platform::window;

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (lpString == nullptr || *lpString == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Names longer than an atom may hold are refused, as the atom table does on Windows.
  size_t len = 0;
  while (lpString[len] && len <= 255) ++len;
  if (len > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  ATOM atom = AddAtom_Locked(st, FoldCase(lpString));
  if (atom == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return atom;
}
