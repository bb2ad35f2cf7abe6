// A window class for tests that records what its procedure receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/platform/window/window.h"

namespace orvik::test {

struct Received {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  DWORD thread;
};

// Records every message; GWLP_USERDATA of the window points at the recorder.
class Recorder {
 public:
  std::vector<Received> Take() {
    std::lock_guard lock(mu_);
    return std::move(log_);
  }
  std::vector<UINT> Messages() {
    std::lock_guard lock(mu_);
    std::vector<UINT> out;
    for (auto& r : log_) out.push_back(r.msg);
    return out;
  }
  void Add(const Received& r) {
    std::lock_guard lock(mu_);
    log_.push_back(r);
  }

 private:
  std::mutex mu_;
  std::vector<Received> log_;
};

// Recorder of the window being created on this thread (WM_NCCREATE comes before the caller can
// set GWLP_USERDATA).
inline thread_local Recorder* t_nextRecorder = nullptr;

inline LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* rec = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (rec == nullptr && t_nextRecorder != nullptr) {
    rec = t_nextRecorder;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
  }
  if (rec) rec->Add({hwnd, msg, wp, lp, GetCurrentThreadId()});
  return DefWindowProcW(hwnd, msg, wp, lp);
}

inline HINSTANCE TestInstance() {
  static char tag;
  return &tag;
}

inline const wchar_t* RecordingClass() {
  static const wchar_t* name = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = TestInstance();
    wc.lpszClassName = L"OrvikTestRecording";
    RegisterClassExW(&wc);
    return L"OrvikTestRecording";
  }();
  return name;
}

inline HWND MakeWindow(Recorder* rec) {
  t_nextRecorder = rec;
  HWND h =
      CreateWindowExW(0, RecordingClass(), nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, TestInstance(), nullptr);
  t_nextRecorder = nullptr;
  return h;
}

// Dispatches everything that is there now; returns how many messages it handled.
inline int PumpPending() {
  int n = 0;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&m);
    ++n;
  }
  return n;
}

}  // namespace orvik::test
