// The process-wide atom table and RegisterWindowMessageW.

#include <cwctype>

#include "orvik/platform/win32/errors.h"
#include "window_state.h"

namespace orvik::platform::window {

WindowState& State() {
  // Deliberately leaked: threads may exit (and clean up their queues) after static destruction.
  static WindowState* state = new WindowState;
  return *state;
}

std::wstring FoldCase(LPCWSTR s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*s))));
  return out;
}

ATOM AddAtom_Locked(WindowState& st, const std::wstring& folded) {
  ORVIK_ASSERT_HELD(st.mu);
  auto it = st.atoms.find(folded);
  if (it != st.atoms.end()) return it->second;
  // 0xC000..0xFFFF: once nextAtom has wrapped to 0 the table is full.
  if (st.nextAtom == 0) return 0;
  ATOM atom = st.nextAtom;
  st.nextAtom = static_cast<ATOM>(st.nextAtom == 0xFFFF ? 0 : st.nextAtom + 1);
  st.atoms.emplace(folded, atom);
  return atom;
}

}  // namespace orvik::platform::window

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
