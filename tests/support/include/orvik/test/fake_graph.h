// A scriptable stand-in for the Filter Graph Manager, installed as CLSID_FilterGraph in the class
// table. It records the calls the player makes, keeps a position, a duration and a rate, queues
// events (posting the notify message when a notify window is set, as the real manager does) and
// lets a test script failures: a number of failing SetPositions, seeks beyond a point, a failing
// duration, Run, Pause or StopWhenReady, and a graph without any IBasicAudio.
// Thread-safe: the player calls it from the window thread and its worker threads.
#pragma once

#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/dispatch.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::test {

// What every graph created after FakeGraphFactory::SetScript behaves like.
struct FakeGraphScript {
  bool has_basic_audio = true;          // the graph and its renderer filter answer IBasicAudio
  LONGLONG duration = 60 * 10000000LL;  // 100-ns units
  HRESULT duration_result = S_OK;
  int fail_set_positions = 0;            // this many SetPositions calls fail with E_FAIL first
  LONGLONG fail_seeks_from = LLONG_MAX;  // a SetPositions whose current position is >= this fails
  HRESULT run_result = S_OK;
  HRESULT pause_result = S_OK;
  HRESULT stop_when_ready_result = S_OK;
  HRESULT set_time_format_result = S_OK;
};

struct FakeCall {
  std::string name;
  LONGLONG a = 0;  // SetPositions: current (-1 when not given); FreeEventParams: code
  LONGLONG b = 0;  // SetPositions: stop (-1 when not given)
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class FakeGraph final : public IGraphBuilder,
                        public IMediaControl,
                        public IMediaEventEx,
                        public IMediaSeeking,
                        public IBasicAudio {
 public:
  explicit FakeGraph(const FakeGraphScript& script);

  // --- Test side.
  // Queues an event; posts the notify message when a notify window is set and `post` is true.
  void QueueEvent(LONG code, LONG_PTR p1 = 0, LONG_PTR p2 = 0, bool post = true);
  std::vector<FakeCall> Calls();
  std::vector<FakeCall> CallsNamed(const std::string& name);
  int Count(const std::string& name);
  void ClearCalls();
  LONGLONG CurrentPosition();
  void SetCurrentPosition(LONGLONG units);
  double Rate();
  HWND NotifyWindow();
  LONG NotifyMessage();
  size_t PendingEvents();
  void SetScript(const FakeGraphScript& script);
  LONG RefCount();
  // Waits until `name` has been called `count` times in total; false on timeout.
  bool WaitForCount(const std::string& name, int count, int timeout_ms);

  // --- IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED

  // --- IFilterGraph / IGraphBuilder
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }
  STDMETHODIMP Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // --- IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG, OAFilterState* pfs) override;
  STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP StopWhenReady() override;

  // --- IMediaEvent / IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR, LONG_PTR) override;
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHODIMP SetNotifyFlags(LONG) override { return S_OK; }
  STDMETHODIMP GetNotifyFlags(LONG* p) override {
    if (p) *p = 0;
    return S_OK;
  }

  // --- IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* p) override {
    if (p) *p = 0xFF;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return S_OK; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return S_OK; }
  STDMETHODIMP QueryPreferredFormat(GUID* p) override {
    if (p) *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* p) override {
    if (p) *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return S_OK; }
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* p) override {
    if (p) *p = 0;
    return S_OK;
  }

  // --- IBasicAudio
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG lBalance) override;
  STDMETHODIMP get_Balance(LONG* plBalance) override;

 private:
  ~FakeGraph();
  void Record(const char* name, LONGLONG a = 0, LONGLONG b = 0);

  LONG volatile refs_ = 0;
  std::mutex lock_;
  std::condition_variable cv_;
  FakeGraphScript script_;
  std::vector<FakeCall> calls_;
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  std::deque<Event> events_;
  std::vector<ComPtr<IBaseFilter>> filters_;
  std::vector<std::wstring> filter_names_;
  HWND notify_window_ = nullptr;
  LONG notify_message_ = 0;
  LONG_PTR notify_data_ = 0;
  LONGLONG current_ = 0;
  LONGLONG stop_ = -1;
  double rate_ = 1.0;
  LONG volume_ = 0;
  LONG balance_ = 0;
};

#pragma GCC diagnostic pop

// A class creator for a filter with no pins and no IBasicAudio (for AddFilterByClsid and
// InsertFilterBeforeRenderer), to register under a test CLSID.
HRESULT CreatePinlessFilter(IUnknown* outer, REFIID riid, void** ppv);

// Puts FakeGraph in place of CLSID_FilterGraph for its lifetime and keeps every graph it made.
class FakeGraphFactory {
 public:
  FakeGraphFactory();
  ~FakeGraphFactory();
  FakeGraphFactory(const FakeGraphFactory&) = delete;
  FakeGraphFactory& operator=(const FakeGraphFactory&) = delete;

  void SetScript(const FakeGraphScript& script);
  // Makes the next CoCreateInstance of CLSID_FilterGraph fail with `hr` (S_OK: succeed again).
  void FailCreation(HRESULT hr);
  // Every graph made so far, oldest first, and the newest (null when none).
  std::vector<ComPtr<FakeGraph>> Graphs();
  ComPtr<FakeGraph> Last();
  int CreatedCount();

 private:
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
};

}  // namespace orvik::test
