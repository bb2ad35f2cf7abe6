#include "orvik/platform/kit/window_impl.h"

#include <cwchar>

#include "orvik/platform/win32/errors.h"

namespace orvik::kit {
namespace {
// The object whose window is being created on this thread; picked up by the first message.
thread_local WindowImplBase* t_creating = nullptr;
// Window extra bytes at offset 0 hold the owning object.
constexpr int kSelfSlot = 0;
}  // namespace

WindowImplBase::~WindowImplBase() {
  if (m_hWnd != nullptr) {
    // Detach first, so the closing messages go to DefWindowProcW and not to a half-destroyed
    // object.
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    SetWindowLongPtrW(hwnd, kSelfSlot, 0);
    ::DestroyWindow(hwnd);
  }
}

BOOL WindowImplBase::DestroyWindow() {
  if (m_hWnd == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ::DestroyWindow(m_hWnd);
}

HWND WindowImplBase::CreateWithClass(ATOM atom, HWND hWndParent, const RECT& rect, LPCWSTR szWindowName, DWORD dwStyle,
                                     DWORD dwExStyle, HMENU hMenu, LPVOID lpCreateParam) {
  if (m_hWnd != nullptr) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  depth_ = 0;
  destroyed_ = false;
  t_creating = this;
  HWND hwnd =
      CreateWindowExW(dwExStyle, MAKEINTATOM(atom), szWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, hWndParent, hMenu, GetModule().Instance(), lpCreateParam);
  t_creating = nullptr;
  if (hwnd == nullptr) {
    // A window refused during creation has already had WM_NCDESTROY, and with it
    // OnFinalMessage.
    m_hWnd = nullptr;
  }
  return hwnd;
}

ATOM WindowImplBase::RegisterKitClass(const void* classTag) {
  Module& module = GetModule();
  wchar_t name[64];
  std::swprintf(name, 64, L"OrvikKitWindow:%p", classTag);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = module.Instance();
  wc.lpszClassName = name;
  ATOM atom = RegisterClassExW(&wc);
  if (atom != 0) module.AddWindowClass_Locked(atom, wc.hInstance);
  return atom;
}

LRESULT WindowImplBase::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<WindowImplBase*>(GetWindowLongPtrW(hWnd, kSelfSlot));
  if (self == nullptr && t_creating != nullptr) {
    // The first message of a window this thread is creating.
    self = t_creating;
    t_creating = nullptr;
    self->m_hWnd = hWnd;
    SetWindowLongPtrW(hWnd, kSelfSlot, reinterpret_cast<LONG_PTR>(self));
  }
  if (self == nullptr) return DefWindowProcW(hWnd, uMsg, wParam, lParam);

  ++self->depth_;
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0)) {
    result = DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
  if (uMsg == WM_NCDESTROY) {
    self->destroyed_ = true;
    SetWindowLongPtrW(hWnd, kSelfSlot, 0);
  }
  if (--self->depth_ == 0 && self->destroyed_) {
    self->destroyed_ = false;
    self->m_hWnd = nullptr;
    // Last use of self here: the hook may delete the object.
    self->OnFinalMessage(hWnd);
  }
  return result;
}

}  // namespace orvik::kit
