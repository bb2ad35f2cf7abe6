// The filter graph manager (CLSID_FilterGraph): graph building with intelligent connection,
// IMediaControl, IMediaEventEx, IMediaSeeking and IBasicAudio forwarded to the renderers, and the
// IMediaEventSink its filters report to. One class; its interfaces are implemented in the
// filter_graph_*.cc files named after them.
//
// Threads: any host thread may call; `graph_lock_` (recursive) serialises building, state changes
// and seeking. Filters' streaming threads call only Notify, which takes `event_lock_` alone, so a
// Stop that joins those threads under `graph_lock_` cannot wait on them. Lock order: graph_lock_,
// then a filter's locks, then event_lock_. Window messages are posted with no lock held. The
// methods named ..._Locked need graph_lock_ held, and assert it.
//
// State: Stopped --Pause--> Paused --Run--> Running; Run from Stopped pauses first; Stop from any
// state remembers the position so the next run continues from there.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvik/platform/media/com_object.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/seeking_pass_through.h"
#include "orvik/platform/win32/checked_mutex.h"

namespace orvik::media {

class FilterGraph final : public MediaObject,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public MediaTimeSeeking,
                          public IBasicAudio,
                          public IMediaEventSink {
 public:
  FilterGraph();

  ORVIK_MEDIA_IUNKNOWN
  ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP RenderFile(BSTR strFilename) override;
  STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaSeeking, over the renderers (the time formats and the rest from MediaTimeSeeking).
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;

  // IBasicAudio, forwarded to the first filter that has it.
  STDMETHODIMP put_Volume(LONG lVolume) override;
  STDMETHODIMP get_Volume(LONG* plVolume) override;
  STDMETHODIMP put_Balance(LONG lBalance) override;
  STDMETHODIMP get_Balance(LONG* plBalance) override;

  // IMediaEventSink, from the filters' threads.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::wstring name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };

  ~FilterGraph() override;
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv);
  IFilterGraph* self() { return static_cast<IGraphBuilder*>(this); }

  std::wstring UniqueName_Locked(const std::wstring& wanted, bool* renamed);
  bool Contains_Locked(IBaseFilter* f);
  HRESULT ConnectRecursive_Locked(IPin* out, IPin* in, int depth);
  // One connection attempt from `out` to `in`; a failure is kept for the build step's result.
  HRESULT ConnectPins_Locked(IPin* out, IPin* in);
  // True while a renderer the caller added waits for its stream: a filter without outputs that
  // has an input pin not yet connected. The table's renderers are then not used.
  bool RendererWaits_Locked();
  void ResetBuildErrors_Locked();
  // What a failed build step reports: the waiting renderer's own connect error, else the most
  // telling failure on the way, else `generic`.
  HRESULT BuildError_Locked(HRESULT generic);
  HRESULT RenderRecursive_Locked(IPin* out, int depth);
  HRESULT RenderOutputs_Locked(IBaseFilter* filter, int depth, bool* any);
  HRESULT TryTableFilter_Locked(IPin* out, IPin* target, int depth, bool renderers);
  // Filters in an order where each comes before the filters it feeds.
  std::vector<ComPtr<IBaseFilter>> UpstreamFirst_Locked();
  std::vector<ComPtr<IMediaSeeking>> Renderers_Locked();
  void ChooseClock_Locked();
  HRESULT PauseFilters_Locked();
  HRESULT RunFilters_Locked(REFERENCE_TIME start);
  HRESULT StopFilters_Locked();
  // Waits for each filter to finish a pause, up to `msTimeout` in all (negative: no limit). Called
  // without the graph lock.
  static HRESULT WaitForFilters(const std::vector<ComPtr<IBaseFilter>>& filters, LONG msTimeout);
  void ResetCompletion_Locked(int renderers);
  void Queue(LONG code, LONG_PTR p1, LONG_PTR p2);
  HRESULT SeekRenderers_Locked(LONGLONG* cur, DWORD cur_flags, LONGLONG* stop, DWORD stop_flags);
  REFERENCE_TIME Now();
  ComPtr<IBasicAudio> AudioRenderer();

  platform::CheckedRecursiveMutex graph_lock_;
  std::vector<Entry> filters_;
  ComPtr<IReferenceClock> clock_;
  bool clock_set_ = false;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME run_base_ = 0;            // clock time at stream time 0
  REFERENCE_TIME paused_stream_time_ = 0;  // stream time where a pause stopped the clock
  HRESULT specific_error_ = S_OK;          // the most telling failure of the current build step
  HRESULT renderer_error_ = S_OK;          // the first telling failure of a waiting renderer's connect

  std::mutex event_lock_;
  std::condition_variable event_cv_;
  std::deque<Event> events_;
  OAHWND notify_hwnd_ = 0;
  LONG notify_msg_ = 0;
  LONG_PTR notify_instance_ = 0;
  LONG notify_flags_ = 0;
  std::set<LONG_PTR> completed_;  // renderers that reported EC_COMPLETE for this run
  size_t renderer_count_ = 0;
  bool complete_sent_ = false;
  LONG completion_code_ = 0;  // for WaitForCompletion
};

}  // namespace orvik::media
