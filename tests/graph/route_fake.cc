/*
 * Replaces the filter graph and five system filter classes with fakes that append each logged step
 * to one log and take their scripted results from one script. Constructing a RouteWorld clears
 * that shared state and registers the creators, so a route reaches the fakes through ordinary
 * class creation; its destructor puts the earlier creators back. Filters and pins become text
 * through LabelOf and PinLabel, which lets a test compare plain strings. The state is global and
 * has no lock, so worlds must not overlap and calls must stay on one thread.
 */
#include "route_fake.h"

#include <algorithm>

#include "orvik/modules/envelope_interfaces.h"
#include "orvik/modules/fsconv_interfaces.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/ids.h"
#include "orvik/test/fake_graph.h"

namespace orvik::test {
namespace {

// Global because the class creators are plain functions with no pointer to a world. The RouteWorld
// constructor resets all three, so nothing carries over from the previous test.
RouteScript g_script;
std::vector<std::wstring> g_log;
std::vector<ComPtr<RouteGraph>> g_graphs;

// The list takes its own reference before the interface query, so a test can inspect the graph
// even after the caller has released it.
HRESULT CreateGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<FakeGraph> inner(new FakeGraph(FakeGraphScript{}));
  ComPtr<RouteGraph> graph = RouteGraph::Create(static_cast<IGraphBuilder*>(inner.get()));
  g_graphs.push_back(graph);
  RouteWorld::Log(L"new graph");
  return graph->QueryInterface(riid, ppv);
}

class FakePin final : public media::BasePin {
 public:
  FakePin(media::BaseFilter* filter, const std::wstring& name, PIN_DIRECTION dir) : BasePin(filter, name, dir) {}
  // Accepts every type. RouteGraph::Connect answers from the script and does not negotiate one.
  HRESULT CheckMediaType(const media::MediaType&) override { return S_OK; }
};

struct SystemClass {
  const CLSID* clsid;
  const wchar_t* label;
  std::vector<FakeFilter::PinDesc> pins;
  bool file_source;
};

const std::vector<SystemClass>& SystemClasses() {
  static const std::vector<SystemClass> classes = {
      {&CLSID_MPEG1Splitter, L"splitter", {{L"Input", PINDIR_INPUT}, {L"Audio", PINDIR_OUTPUT}}, false},
      {&CLSID_ACMWrapper, L"acm", {{L"In", PINDIR_INPUT}, {L"Out", PINDIR_OUTPUT}}, false},
      {&CLSID_WMAsfReader, L"wmsource", {{L"Stream 1", PINDIR_OUTPUT}, {L"Script Commands", PINDIR_OUTPUT}}, true},
      {&CLSID_WMADecoderDMO, L"wmdecoder", {{L"XForm In", PINDIR_INPUT}, {L"XForm Out", PINDIR_OUTPUT}}, false},
      {&CLSID_M4aSource,
       L"m4asource",
       {{L"Cover", PINDIR_INPUT}, {L"Audio A", PINDIR_OUTPUT}, {L"Audio B", PINDIR_OUTPUT}},
       true},
  };
  return classes;
}

// A creator's arguments do not say which class is wanted, so the row index is fixed as a template
// argument.
template <int I>
HRESULT CreateSystem(IUnknown* outer, REFIID riid, void** ppv) {
  const SystemClass& c = SystemClasses()[I];
  // Logged before any refusal, so a test can see that a route tried a class scripted as
  // unregistered.
  RouteWorld::Log(std::wstring(L"create ") + c.label);
  if (g_script.unregistered.count(c.label)) return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<FakeFilter> filter = FakeFilter::Create(c.label, c.pins, c.file_source);
  return filter->QueryInterface(riid, ppv);
}

constexpr platform::ClassCreator kCreators[] = {&CreateSystem<0>, &CreateSystem<1>, &CreateSystem<2>, &CreateSystem<3>,
                                                &CreateSystem<4>};

}  // namespace

// --- FakeFilter

FakeFilter::FakeFilter(const std::wstring& label, const std::vector<PinDesc>& pins, bool file_source)
    : BaseFilter(GUID{}), label_(label), file_source_(file_source) {
  // The filter owns these pins through raw pointers and deletes them in its destructor.
  for (const auto& p : pins) pins_.push_back(new FakePin(this, p.name, p.dir));
}

FakeFilter::~FakeFilter() {
  for (auto* p : pins_) delete p;
}

ComPtr<FakeFilter> FakeFilter::Create(const std::wstring& label, const std::vector<PinDesc>& pins, bool file_source) {
  ComPtr<FakeFilter> f;
  f.attach(new FakeFilter(label, pins, file_source));
  return f;
}

media::BasePin* FakeFilter::GetPin(int index) {
  return index >= 0 && index < PinCount() ? pins_[static_cast<size_t>(index)] : nullptr;
}

STDMETHODIMP FakeFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  // With "splitter.Audio" in missing_pins, FindPin(L"Audio") on the splitter fails, although
  // GetPin still returns that pin.
  if (Id && g_script.missing_pins.count(label_ + L"." + Id)) return VFW_E_NOT_FOUND;
  return BaseFilter::FindPin(Id, ppPin);
}

// No file is opened. The path goes to the log and the result comes from the script by label, S_OK
// when the label has no entry.
STDMETHODIMP FakeFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  RouteWorld::Log(L"load " + label_ + L" " + (pszFileName ? pszFileName : L""));
  auto it = g_script.load_result.find(label_);
  return it == g_script.load_result.end() ? S_OK : it->second;
}

HRESULT FakeFilter::QueryInterfaceImpl(REFIID riid, void** ppv) {
  // Filters made without file_source fall through to the base class, so a route cannot load a file
  // into the fake splitter.
  if (file_source_ && IsEqualIID(riid, IID_IFileSourceFilter))
    return media::ReturnInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return BaseFilter::QueryInterfaceImpl(riid, ppv);
}

// --- labels

std::wstring LabelOf(IBaseFilter* filter) {
  if (!filter) return L"null";
  // Fakes come first because they all carry an empty class id and can be told apart by their label
  // alone.
  if (auto* fake = dynamic_cast<FakeFilter*>(filter)) return fake->label();
  ComPtr<IUnknown> probe;
  // These two are recognised by an interface they expose, the ones below by class id.
  if (SUCCEEDED(filter->QueryInterface(IID_IFsConvOutputFormat, probe.put_void()))) return L"fsconv";
  if (SUCCEEDED(filter->QueryInterface(IID_IEnvelopeControl, probe.put_void()))) return L"envelope";
  CLSID clsid{};
  if (SUCCEEDED(filter->GetClassID(&clsid))) {
    if (IsEqualGUID(clsid, CLSID_brellParser)) return L"brellparser";
    if (IsEqualGUID(clsid, CLSID_brellDecoder)) return L"brelldec";
    if (IsEqualGUID(clsid, CLSID_OrvikAfsSource)) return L"afs";
  }
  return L"other";
}

std::wstring PinLabel(IPin* pin) {
  if (!pin) return L"null";
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return L"?";
  std::wstring label = LabelOf(info.pFilter) + L"." + info.achName;
  // QueryPinInfo hands out a reference to the owning filter, which must be released once the label
  // has been read.
  if (info.pFilter) info.pFilter->Release();
  return label;
}

// --- RouteGraph

ComPtr<RouteGraph> RouteGraph::Create(IUnknown* inner) {
  ComPtr<RouteGraph> g;
  g.attach(new RouteGraph());
  g->inner_.assign(inner);
  return g;
}

STDMETHODIMP RouteGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph) || IsEqualIID(riid, IID_IGraphBuilder)) {
    *ppv = static_cast<IGraphBuilder*>(this);
    AddRef();
    return S_OK;
  }
  // Without an inner object the graph offers just the three interfaces above.
  return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

STDMETHODIMP RouteGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  const std::wstring name = pName ? pName : L"";
  // An unnamed filter logs as "add splitter", with no trailing space.
  RouteWorld::Log(L"add " + LabelOf(pFilter) + (name.empty() ? L"" : L" " + name));
  filters_.emplace_back(ComPtr<IBaseFilter>(pFilter), name);
  pFilter->JoinFilterGraph(this, pName);
  return S_OK;
}

STDMETHODIMP RouteGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  for (auto& [f, n] : filters_) {
    // Duplicate names are accepted by AddFilter, and the earliest match wins here. A null name
    // finds nothing, not even a filter stored without a name.
    if (pName && n == pName) return f.CopyTo(ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP RouteGraph::Connect(IPin* pOut, IPin* pIn) {
  const std::wstring out = PinLabel(pOut), in = PinLabel(pIn);
  RouteWorld::Log(L"connect " + out + L">" + in);
  // The exact pair is looked up before the output pin alone. With "splitter.Audio" scripted to
  // fail and "splitter.Audio>acm.In" scripted as S_OK, only the connection to acm.In succeeds. The
  // pins themselves are not joined.
  auto it = g_script.connect_result.find(out + L">" + in);
  if (it == g_script.connect_result.end()) it = g_script.connect_result.find(out);
  return it == g_script.connect_result.end() ? S_OK : it->second;
}

STDMETHODIMP RouteGraph::Render(IPin* pOut) {
  RouteWorld::Log(L"render " + PinLabel(pOut));
  // A null pin fails whatever the script says, but still leaves "render null" in the log.
  if (!pOut) return E_POINTER;
  return g_script.render_result;
}

STDMETHODIMP RouteGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  RouteWorld::Log(std::wstring(L"renderfile ") + (file ? file : L""));
  return g_script.render_file_result;
}

STDMETHODIMP RouteGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** ppFilter) {
  RouteWorld::Log(std::wstring(L"addsource ") + (file ? file : L""));
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  // A scripted failure returns before any filter is made, so Filters() stays as it was.
  if (FAILED(g_script.add_source_result)) return g_script.add_source_result;
  ComPtr<FakeFilter> source = FakeFilter::Create(L"source", {{L"Output", PINDIR_OUTPUT}}, false);
  // Success leaves two entries, "addsource PATH" and then the "add source" entry written by
  // AddFilter.
  AddFilter(source.get(), name);
  *ppFilter = source.get();
  // This reference is the caller's; the local pointer drops its own on return.
  source->AddRef();
  return S_OK;
}

std::vector<std::wstring> RouteGraph::Filters() const {
  std::vector<std::wstring> out;
  // Unlike the log entry, an unnamed filter keeps the separating space here, as in "splitter ".
  for (auto& [f, n] : filters_) out.push_back(LabelOf(f.get()) + L" " + n);
  return out;
}

// The pointers are borrowed: no reference is added, so they are good only while the graph holds
// its filters.
std::vector<IBaseFilter*> RouteGraph::FiltersLabelled(const std::wstring& label) const {
  std::vector<IBaseFilter*> out;
  for (auto& [f, n] : filters_) {
    if (LabelOf(f.get()) == label) out.push_back(f.get());
  }
  return out;
}

// --- RouteWorld

RouteWorld::RouteWorld() {
  g_script = RouteScript{};
  g_log.clear();
  g_graphs.clear();
  // Registration returns the creator it displaces, which is kept for the destructor to restore.
  previous_.emplace_back(CLSID_FilterGraph, platform::RegisterClassCreator(CLSID_FilterGraph, &CreateGraph));
  const auto& classes = SystemClasses();
  for (size_t i = 0; i < classes.size(); ++i)
    previous_.emplace_back(*classes[i].clsid, platform::RegisterClassCreator(*classes[i].clsid, kCreators[i]));
}

RouteWorld::~RouteWorld() {
  for (auto& [clsid, creator] : previous_) platform::RegisterClassCreator(clsid, creator);
  // Releases the list's references to the graphs. Script and log stay readable until the next
  // world clears them.
  g_graphs.clear();
}

std::vector<ComPtr<RouteGraph>>& RouteWorld::graphs() {
  return g_graphs;
}

RouteScript& RouteWorld::script() {
  return g_script;
}
std::vector<std::wstring>& RouteWorld::log() {
  return g_log;
}
void RouteWorld::Log(const std::wstring& entry) {
  g_log.push_back(entry);
}
bool RouteWorld::Has(const std::wstring& entry) {
  return Index(entry) >= 0;
}
// Finds the first occurrence, so a repeated entry needs a scan of the log itself.
int RouteWorld::Index(const std::wstring& entry) {
  auto it = std::find(g_log.begin(), g_log.end(), entry);
  return it == g_log.end() ? -1 : static_cast<int>(it - g_log.begin());
}
std::wstring RouteWorld::Dump() {
  std::wstring all;
  for (auto& e : g_log) all += e + L"\n";
  return all;
}

}  // namespace orvik::test
