// A scriptable graph for the route tests: an IGraphBuilder that logs what the routes ask of it
// (filters added with their names, connections by filter label and pin, renders, source loads)
// and fails the steps a test scripts, plus fake system filters (MPEG-1 splitter, ACM wrapper,
// Windows Media source and decoder, .m4a source) put in the class table in place of the real
// ones. Companion-module filters are the real ones, created by the routes from build/bin; the
// fake graph only records their connections.
// Single-threaded: the routes run on the test's thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::test {

struct RouteScript {
  std::set<std::wstring> unregistered;          // fake system classes by label that fail creation
  std::map<std::wstring, HRESULT> load_result;  // IFileSourceFilter::Load by label
  std::set<std::wstring> missing_pins;          // "label.pin" that FindPin does not find
  // Connect failures: key "outLabel.pin" (any input) or "outLabel.pin>inLabel.pin".
  std::map<std::wstring, HRESULT> connect_result;
  HRESULT add_source_result = S_OK;
  HRESULT render_result = S_OK;  // for every Render of a pin
  HRESULT render_file_result = S_OK;
};

// A filter with named pins; optionally a file source (IFileSourceFilter) and IBasicAudio-less.
class FakeFilter final : public media::BaseFilter, public IFileSourceFilter {
 public:
  struct PinDesc {
    std::wstring name;
    PIN_DIRECTION dir;
  };
  static ComPtr<FakeFilter> Create(const std::wstring& label, const std::vector<PinDesc>& pins, bool file_source);

  ORVIK_MEDIA_IUNKNOWN
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  int PinCount() override { return static_cast<int>(pins_.size()); }
  media::BasePin* GetPin(int index) override;
  const std::wstring& label() const { return label_; }

 protected:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;

 private:
  FakeFilter(const std::wstring& label, const std::vector<PinDesc>& pins, bool file_source);
  ~FakeFilter() override;
  std::wstring label_;
  bool file_source_;
  std::vector<media::BasePin*> pins_;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class RouteGraph final : public IGraphBuilder {
 public:
  // `inner` answers every interface but IFilterGraph/IGraphBuilder (events, control, seeking),
  // so the graph can stand in for CLSID_FilterGraph; may be null.
  static ComPtr<RouteGraph> Create(IUnknown* inner = nullptr);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return S_OK; }
  STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }
  STDMETHODIMP Connect(IPin* pOut, IPin* pIn) override;
  STDMETHODIMP Render(IPin* pOut) override;
  STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playlist) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // Every filter added, as "label name" ("name" empty when added without one).
  std::vector<std::wstring> Filters() const;
  std::vector<IBaseFilter*> FiltersLabelled(const std::wstring& label) const;

 private:
  RouteGraph() = default;
  ~RouteGraph() = default;
  ULONG refs_ = 1;
  std::vector<std::pair<ComPtr<IBaseFilter>, std::wstring>> filters_;
  ComPtr<IUnknown> inner_;
};

#pragma GCC diagnostic pop

// The label of a filter: a FakeFilter's own, "fsconv", "envelope", "brellparser", "brelldec",
// "afs" for the companion filters, else "other".
std::wstring LabelOf(IBaseFilter* filter);
// "label.pin" of a pin.
std::wstring PinLabel(IPin* pin);

// Installs the fake system filters for its lifetime, with one script and one log for everything
// (fake graph included). One at a time.
class RouteWorld {
 public:
  RouteWorld();
  ~RouteWorld();
  RouteWorld(const RouteWorld&) = delete;
  RouteWorld& operator=(const RouteWorld&) = delete;

  static RouteScript& script();
  // Entries such as L"create splitter", L"add splitter MPEG-I Stream Splitter",
  // L"connect source.Output>splitter.Input", L"render splitter.Audio", L"renderfile PATH",
  // L"addsource PATH", L"load wmsource PATH".
  static std::vector<std::wstring>& log();
  static void Log(const std::wstring& entry);
  // True when `entry` is in the log; Index gives its position (-1 when absent).
  static bool Has(const std::wstring& entry);
  static int Index(const std::wstring& entry);
  static std::wstring Dump();
  // Every graph made as CLSID_FilterGraph while the world stands (RouteGraph over the
  // shared FakeGraph), oldest first.
  static std::vector<ComPtr<RouteGraph>>& graphs();

 private:
  std::vector<std::pair<CLSID, platform::ClassCreator>> previous_;
};

}  // namespace orvik::test
