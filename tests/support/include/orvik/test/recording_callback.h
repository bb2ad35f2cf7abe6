// The host's event sink (IOrvikDsPlayerCallback) as tests and test hosts play it: records every
// OnPlayerEvent with the thread it came on, and runs an optional hook inside the call. Header-only,
// so a separate host program can use it without the media engine or GoogleTest.
//
// Called on whichever thread delivers the player's events; `lock_` guards everything recorded,
// and is not held while the hook runs (the hook may call back into the player).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "orvik/host_interfaces.h"
#include "orvik/identifiers.h"
#include "orvik/platform/win32/threads.h"

namespace orvik::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct RecordedEvent {
  BSTR cookie;  // as handed in: valid only while the call runs, unless the player keeps it
  LONG event;
  LONG state;
  VARTYPE vt;
  LONG value;
  DWORD thread;
};

// A stack object of its test: AddRef and Release are counted (NetReferences) but never destroy.
class RecordingCallback final : public IOrvikDsPlayerCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOrvikDsPlayerCallback)) return E_NOINTERFACE;
    *ppv = static_cast<IOrvikDsPlayerCallback*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    std::lock_guard<std::mutex> g(lock_);
    ++addrefs_;
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    std::lock_guard<std::mutex> g(lock_);
    ++releases_;
    return 1;
  }
  STDMETHODIMP OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT vData) override {
    std::function<void(LONG, LONG)> hook;
    {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back({Cookie, Event, State, vData.vt, vData.lVal, GetCurrentThreadId()});
      hook = hook_;
    }
    if (hook) hook(Event, State);
    {
      std::lock_guard<std::mutex> g(lock_);
      ++returned_;
    }
    cv_.notify_all();
    return S_OK;
  }

  // Runs inside every later OnPlayerEvent, on the delivering thread, after the event is recorded.
  void SetHook(std::function<void(LONG, LONG)> hook) {
    std::lock_guard<std::mutex> g(lock_);
    hook_ = std::move(hook);
  }
  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return events_.size();
  }
  // Waits until `n` calls have returned.
  bool WaitFor(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return returned_ >= n; });
  }
  // Net references the player kept: AddRefs minus Releases.
  int NetReferences() {
    std::lock_guard<std::mutex> g(lock_);
    return addrefs_ - releases_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  size_t returned_ = 0;
  std::function<void(LONG, LONG)> hook_;
  int addrefs_ = 0;
  int releases_ = 0;
};

#pragma GCC diagnostic pop

}  // namespace orvik::test
