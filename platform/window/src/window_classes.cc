// Window classes: RegisterClassExW and UnregisterClassW.

#include "orvik/platform/win32/errors.h"
#include "window_state.h"

using namespace orvik::platform::window;

// Keeps the list of window classes in the shared state, adding and removing entries under its
// mutex. A class is identified by its case-folded name plus its module, so two modules can
// register one name and share its atom. Removal takes the name or the atom.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
      lpwcx->lpszClassName == nullptr || (reinterpret_cast<uintptr_t>(lpwcx->lpszClassName) >> 16) == 0 ||
      lpwcx->lpszClassName[0] == 0 || lpwcx->cbWndExtra < 0 || lpwcx->cbWndExtra > 40 || lpwcx->cbClsExtra < 0 ||
      lpwcx->cbClsExtra > 40) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  std::wstring key = FoldCase(lpwcx->lpszClassName);
  for (auto& c : st.classes) {
    if (c->key == key && c->instance == lpwcx->hInstance) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  // Registered window messages draw on the same table, so a name already known there gets its
  // existing number back.
  ATOM atom = AddAtom_Locked(st, key);
  if (atom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = lpwcx->lpszClassName;
  cls->key = std::move(key);
  cls->atom = atom;
  cls->instance = lpwcx->hInstance;
  cls->proc = lpwcx->lpfnWndProc;
  cls->style = lpwcx->style;
  cls->cbWndExtra = lpwcx->cbWndExtra;
  st.classes.push_back(std::move(cls));
  return atom;
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowState& st = State();
  std::lock_guard lock(st.mu);
  // An atom arrives as a pointer value below 0x10000: 0xC001 >> 16 is 0, so it is never read as a
  // string.
  bool isAtom = (reinterpret_cast<uintptr_t>(lpClassName) >> 16) == 0;
  ATOM atom = isAtom ? static_cast<ATOM>(reinterpret_cast<uintptr_t>(lpClassName)) : 0;
  std::wstring key = isAtom ? std::wstring() : FoldCase(lpClassName);
  for (auto it = st.classes.begin(); it != st.classes.end(); ++it) {
    const WindowClass& c = **it;
    // The module must match exactly; FindClass_Locked instead falls back to another module's
    // class.
    if (c.instance != hInstance || (isAtom ? c.atom != atom : c.key != key)) continue;
    if (c.windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    // The atom stays in the table, so registering the name again returns the same value.
    st.classes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}
