// A host that declares the interfaces itself, C style (a vtable of plain function pointers taking
// the object first), must reach the same methods with the same arguments as the C++ declarations.
// Fake objects record which method ran and what arrived; the host side calls every slot in the
// published order through hand-written vtables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/orvik.h"
#include "orvik/platform/com/automation.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown.h"

namespace {

// --- The host's own C-style declarations ---------------------------------------------------

struct CUnknownSlots {
  // These three slots open every COM vtable, so the structs below embed them as their first
  // member. A C++ REFIID is a reference and arrives as a plain address, which is why the C side
  // declares const IID*.
  HRESULT (*QueryInterface)(void* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(void* self);
  ULONG (*Release)(void* self);
};

// Field order is the slot order. Swapping two fields still compiles but sends the call to a
// different method, and the same holds for the vtable structs that follow.
struct COrvikDsPlayerVtbl {
  CUnknownSlots unknown;
  HRESULT (*SetDsPlayerCsManager)(void* self, const IID* riid, void* pUnk);
  // Interface pointers are declared as void* because only their address crosses the call; the
  // tests can then pass the address of any local variable.
  HRESULT(*OpenDsPlayer)
  (void* self, const IID* riidSource, void* pSource, const IID* riidDestination, void* pDestination, LONG Flag);
  HRESULT (*SetPlayerCallback)(void* self, const IID* riid, void* pUnk);
};

struct CDsPlayerGraphVtbl {
  CUnknownSlots unknown;
  // Six pointer arguments follow the object pointer, enough to show a swapped or dropped argument
  // on a long list.
  HRESULT(*InsertFilterBeforeRenderer)
  (void* self, const CLSID* clsid, const WCHAR* name, const WCHAR* in, const WCHAR* out, const IID* riid, void** ppv);
  HRESULT (*FindAudioRenderer)(void* self, const IID* riid, void** ppv);
  HRESULT (*FindVideoRenderer)(void* self, const IID* riid, void** ppv);
  HRESULT (*QueryGraph)(void* self, const IID* riid, void** ppv);
  HRESULT (*GetFilterByName)(void* self, const WCHAR* name, const IID* riid, void** ppv);
  HRESULT (*CreateGraph)(void* self);
  HRESULT (*ReleaseGraph)(void* self);
  HRESULT(*ConnectFilters)
  (void* self, const IID* riidUp, void* up, const WCHAR* out, const IID* riidDown, void* down, const WCHAR* in);
  HRESULT (*AddFilterByClsid)(void* self, const CLSID* clsid, void* reserved, void** ppFilter);
  HRESULT(*DisconnectPin)
  (void* self, const IID* riidFilter, void* filter, const WCHAR* pin, const IID* riidPin, void** ppPin, void** ppPeer);
};

struct CDsPlayerControlVtbl {
  CUnknownSlots unknown;
  // The reserved entries have to stay: they hold places in the table. This one has index 3, right
  // after the IUnknown slots, and puts Play at 4; removing it would move every later method by
  // one.
  HRESULT (*ControlReserved1)(void* self, LONG);
  HRESULT (*Play)(void* self);
  HRESULT (*Stop)(void* self);
  HRESULT (*Pause)(void* self, LONG bPause);
  HRESULT (*SetRate)(void* self, double rate);
  HRESULT (*GetRate)(void* self, double* rate);
  HRESULT (*FastForward)(void* self);
  HRESULT (*Rewind)(void* self);
  HRESULT (*EndScan)(void* self);
  HRESULT (*SetScanParameters)(void* self, LONG interval, LONG step);
  HRESULT (*GetScanParameters)(void* self, LONG* interval, LONG* step);
  HRESULT (*GetDuration)(void* self, LONGLONG* ms);
  HRESULT (*GetPosition)(void* self, LONGLONG* ms);
  // Passed by value as 64 bits, unlike the neighbouring calls that take a LONG, so the width
  // declared here must match the C++ side exactly.
  HRESULT (*SetPosition)(void* self, LONGLONG ms);
  HRESULT (*ControlReserved2)(void* self, LONG);
  HRESULT (*ControlReserved3)(void* self, LONG);
  HRESULT (*ControlReserved4)(void* self, LONG);
  HRESULT (*GetState)(void* self, LONG* state);
};

struct CDsPlayerAudioVtbl {
  CUnknownSlots unknown;
  HRESULT (*SetVolume)(void* self, LONG);
  HRESULT (*GetVolume)(void* self, LONG*);
  HRESULT (*SetBalance)(void* self, LONG);
  HRESULT (*GetBalance)(void* self, LONG*);
  HRESULT (*AudioReserved1)(void* self, LONG);
  HRESULT (*AudioReserved2)(void* self, LONG);
  HRESULT (*AudioReserved3)(void* self, LONG);
  // Takes two LONGs where the other reserved audio slots take one.
  HRESULT (*AudioReserved4)(void* self, LONG, LONG);
};

struct CCsManagerVtbl {
  CUnknownSlots unknown;
  // An array stands in for eight methods of the same shape. With the three IUnknown slots before
  // it, CreateRendererFilter lands at index 3 + 8 = 11.
  HRESULT (*Reserved[8])(void* self);
  HRESULT(*CreateRendererFilter)
  (void* self, const IID* riidMedia, void* destination, const IID* riidFilter, void** ppFilter);
};

struct CQuenCsMediaVtbl {
  CUnknownSlots unknown;
  HRESULT (*GetProperty)(void* self, LONG id, VARIANT* value);
  // Hands back two parallel arrays through the out pointers; the caller releases both, as the
  // media bag test does.
  HRESULT (*GetAllProperties)(void* self, LONG* count, LONG** ids, VARIANT** values);
  // The VARIANT travels by value. Declaring a pointer instead would change how the argument is
  // passed, and the callee would read the wrong bytes.
  HRESULT (*PutProperty)(void* self, LONG id, VARIANT value);
  HRESULT (*Clone)(void* self, const IID* riid, void** ppv);
  HRESULT (*ClearProperties)(void* self);
  HRESULT (*CopyFrom)(void* self, const IID* riid, void* source);
};

struct COrvikDsPlayerCallbackVtbl {
  CUnknownSlots unknown;
  // The VARIANT comes last and by value, after a pointer and two LONGs, so an error in the width
  // of an earlier argument can also spoil it.
  HRESULT (*OnPlayerEvent)(void* self, BSTR cookie, LONG event, LONG state, VARIANT data);
};

// Reads an object the way a C host does: the first word at the interface pointer is the address of
// its vtable. The argument must be a pointer already cast to the wanted interface, because an
// object with several interfaces has several such words and a void* gives the compiler nothing to
// adjust.
template <typename Vtbl>
const Vtbl& VtblOf(void* object) {
  return **static_cast<const Vtbl* const*>(object);
}

// --- Recording fakes -------------------------------------------------------------------------

struct Call {
  std::string method;
  // The argument fields start at zero or null, so an argument that a fake did not record cannot
  // match the nonzero values the tests pass.
  LONG l[2] = {};
  LONGLONG ll = 0;
  double d = 0;
  // Holds addresses for comparison and nothing is read through them. Six entries fit the longest
  // argument lists here, such as that of ConnectFilters.
  const void* p[6] = {};
};

class Recorder {
 public:
  std::vector<Call> calls;
  // Appends a record named after the method and returns it for the caller to fill in. The
  // reference points into the vector and may dangle after the next Hit, so the arguments must be
  // stored at once.
  Call& Hit(const char* method) {
    calls.push_back(Call{method});
    return calls.back();
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.method);
    return names;
  }
};

// One object with four interface bases, each with its own vtable pointer. A single set of
// QueryInterface, AddRef and Release overrides serves all four, so the count is shared whichever
// interface a caller uses. The methods store what arrived, and the getters return fixed values for
// the host side to check.
class FakePlayer final : public IOrvikDsPlayer,
                         public IDsPlayerGraph,
                         public IDsPlayerControl,
                         public IDsPlayerAudio,
                         public Recorder {
 public:
  // Starts at 1 for the test that owns the object, so a balanced test ends at 1 again.
  ULONG refs = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // A direct cast to IUnknown would be ambiguous with four bases, so the entry interface stands
    // for it. Giving the same pointer each time is also what makes COM identity comparisons work.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOrvikDsPlayer)) {
      *ppv = static_cast<IOrvikDsPlayer*>(this);
    } else if (IsEqualIID(riid, IID_IDsPlayerGraph)) {
      *ppv = static_cast<IDsPlayerGraph*>(this);
    } else if (IsEqualIID(riid, IID_IDsPlayerControl)) {
      *ppv = static_cast<IDsPlayerControl*>(this);
    } else if (IsEqualIID(riid, IID_IDsPlayerAudio)) {
      *ppv = static_cast<IDsPlayerAudio*>(this);
    } else {
      *ppv = nullptr;
      // The output was set to null just before, so a caller never keeps a stale pointer after a
      // refusal, and the count is not raised.
      return E_NOINTERFACE;
    }
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

  // IOrvikDsPlayer
  HRESULT STDMETHODCALLTYPE SetDsPlayerCsManager(REFIID riid, IUnknown* pUnk) override {
    Call& c = Hit("SetDsPlayerCsManager");
    // Taking the address of the reference yields the address the caller passed, so the test can
    // check that its own IID arrived and not merely an equal one.
    c.p[0] = &riid;
    c.p[1] = pUnk;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDsPlayer(REFIID riidSource, IQuenCsMedia* pSource, REFIID riidDestination,
                                         IQuenCsMedia* pDestination, LONG Flag) override {
    Call& c = Hit("OpenDsPlayer");
    c.p[0] = &riidSource;
    c.p[1] = pSource;
    c.p[2] = &riidDestination;
    c.p[3] = pDestination;
    c.l[0] = Flag;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPlayerCallback(REFIID riid, IUnknown* pUnk) override {
    Call& c = Hit("SetPlayerCallback");
    c.p[0] = &riid;
    c.p[1] = pUnk;
    return S_OK;
  }

  // IDsPlayerGraph
  HRESULT STDMETHODCALLTYPE InsertFilterBeforeRenderer(REFCLSID clsid, LPCWSTR name, LPCWSTR in, LPCWSTR out,
                                                       REFIID riid, void** ppv) override {
    // Stores the six pointers in declaration order, which lets the test compare them by index. The
    // output pointer is recorded but not written through.
    Call& c = Hit("InsertFilterBeforeRenderer");
    c.p[0] = &clsid;
    c.p[1] = name;
    c.p[2] = in;
    c.p[3] = out;
    c.p[4] = &riid;
    c.p[5] = ppv;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindAudioRenderer(REFIID riid, void** ppv) override {
    return TwoPointers("FindAudioRenderer", &riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE FindVideoRenderer(REFIID riid, void** ppv) override {
    return TwoPointers("FindVideoRenderer", &riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE QueryGraph(REFIID riid, void** ppv) override {
    return TwoPointers("QueryGraph", &riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetFilterByName(LPCWSTR name, REFIID riid, void** ppv) override {
    // Has its own recording code because the name comes before the IID, making three pointers
    // instead of the two TwoPointers handles.
    Call& c = Hit("GetFilterByName");
    c.p[0] = name;
    c.p[1] = &riid;
    c.p[2] = ppv;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateGraph() override { return Plain("CreateGraph"); }
  HRESULT STDMETHODCALLTYPE ReleaseGraph() override { return Plain("ReleaseGraph"); }
  HRESULT STDMETHODCALLTYPE ConnectFilters(REFIID riidUp, IUnknown* up, LPCWSTR out, REFIID riidDown, IUnknown* down,
                                           LPCWSTR in) override {
    Call& c = Hit("ConnectFilters");
    c.p[0] = &riidUp;
    c.p[1] = up;
    c.p[2] = out;
    c.p[3] = &riidDown;
    c.p[4] = down;
    c.p[5] = in;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddFilterByClsid(REFCLSID clsid, void* reserved, IBaseFilter** ppFilter) override {
    Call& c = Hit("AddFilterByClsid");
    c.p[0] = &clsid;
    // Recorded like any other argument, so that a caller dropping it would shift ppFilter into its
    // place and be noticed.
    c.p[1] = reserved;
    c.p[2] = ppFilter;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DisconnectPin(REFIID riidFilter, IUnknown* filter, LPCWSTR pin, REFIID riidPin,
                                          void** ppPin, void** ppPeer) override {
    Call& c = Hit("DisconnectPin");
    c.p[0] = &riidFilter;
    c.p[1] = filter;
    c.p[2] = pin;
    c.p[3] = &riidPin;
    c.p[4] = ppPin;
    c.p[5] = ppPeer;
    return S_OK;
  }

  // IDsPlayerControl
  HRESULT STDMETHODCALLTYPE ControlReserved1(LONG v) override { return OneLong("ControlReserved1", v); }
  HRESULT STDMETHODCALLTYPE Play() override { return Plain("Play"); }
  HRESULT STDMETHODCALLTYPE Stop() override { return Plain("Stop"); }
  HRESULT STDMETHODCALLTYPE Pause(LONG v) override { return OneLong("Pause", v); }
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
    // The double goes into a field of its own, with no conversion that could hide a wrong argument
    // type.
    Hit("SetRate").d = rate;
    return S_OK;
  }
  // 1.75 is exact in binary, so the host side can compare with plain equality.
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    Hit("GetRate");
    *rate = 1.75;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FastForward() override { return Plain("FastForward"); }
  HRESULT STDMETHODCALLTYPE Rewind() override { return Plain("Rewind"); }
  HRESULT STDMETHODCALLTYPE EndScan() override { return Plain("EndScan"); }
  HRESULT STDMETHODCALLTYPE SetScanParameters(LONG interval, LONG step) override {
    Call& c = Hit("SetScanParameters");
    c.l[0] = interval;
    c.l[1] = step;
    return S_OK;
  }
  // The two outputs differ in size and sign, so swapped pointers or a lost sign would show.
  HRESULT STDMETHODCALLTYPE GetScanParameters(LONG* interval, LONG* step) override {
    Hit("GetScanParameters");
    *interval = -250;
    *step = 7000;
    return S_OK;
  }
  // The value needs more than 32 bits; if only the low half were written correctly, 0x3456789A
  // would remain of it.
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* ms) override {
    Hit("GetDuration");
    *ms = 0x123456789ALL;
    return S_OK;
  }
  // A negative value beyond 32 bits: its low half alone is 0xFFFFFFFF, which would read as -1, so
  // both the width and the sign are tested.
  HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* ms) override {
    Hit("GetPosition");
    *ms = -0x200000001LL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPosition(LONGLONG ms) override {
    Hit("SetPosition").ll = ms;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ControlReserved2(LONG v) override { return OneLong("ControlReserved2", v); }
  HRESULT STDMETHODCALLTYPE ControlReserved3(LONG v) override { return OneLong("ControlReserved3", v); }
  HRESULT STDMETHODCALLTYPE ControlReserved4(LONG v) override { return OneLong("ControlReserved4", v); }
  HRESULT STDMETHODCALLTYPE GetState(LONG* state) override {
    Hit("GetState");
    *state = DSPS_FASTFORWARD;
    return S_OK;
  }

  // IDsPlayerAudio
  HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override { return OneLong("SetVolume", v); }
  // Returns the lowest volume, while GetBalance returns the highest balance, so each getter gives
  // a value the other could not.
  HRESULT STDMETHODCALLTYPE GetVolume(LONG* v) override {
    Hit("GetVolume");
    *v = -10000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBalance(LONG v) override { return OneLong("SetBalance", v); }
  HRESULT STDMETHODCALLTYPE GetBalance(LONG* v) override {
    Hit("GetBalance");
    *v = 10000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AudioReserved1(LONG v) override { return OneLong("AudioReserved1", v); }
  HRESULT STDMETHODCALLTYPE AudioReserved2(LONG v) override { return OneLong("AudioReserved2", v); }
  HRESULT STDMETHODCALLTYPE AudioReserved3(LONG v) override { return OneLong("AudioReserved3", v); }
  // Returns an error on purpose, which shows that a result code other than S_OK also comes back
  // through the slot.
  HRESULT STDMETHODCALLTYPE AudioReserved4(LONG a, LONG b) override {
    Call& c = Hit("AudioReserved4");
    c.l[0] = a;
    c.l[1] = b;
    return DSPLAYER_E_NOTSUPPORTED;
  }

 private:
  HRESULT Plain(const char* m) {
    Hit(m);
    return S_OK;
  }
  // Shared by the methods with a single LONG. The name passed in is what tells the slots apart, so
  // it must match the method that calls this.
  HRESULT OneLong(const char* m, LONG v) {
    Hit(m).l[0] = v;
    return S_OK;
  }
  // Shared by the lookups that take an IID and an output pointer; the order a, b is the order of
  // the arguments.
  HRESULT TwoPointers(const char* m, const void* a, const void* b) {
    Call& c = Hit(m);
    c.p[0] = a;
    c.p[1] = b;
    return S_OK;
  }
};

// Host-side object called only through its vtable. The reference methods return constants because
// it lives on the test's stack and nothing depends on its count.
class FakeManager final : public ICsManager, public Recorder {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Each reserved method logs its own name, since with identical signatures the name is the only
  // evidence of which slot ran.
  HRESULT STDMETHODCALLTYPE ManagerReserved1() override { return Slot("ManagerReserved1"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved2() override { return Slot("ManagerReserved2"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved3() override { return Slot("ManagerReserved3"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved4() override { return Slot("ManagerReserved4"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved5() override { return Slot("ManagerReserved5"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved6() override { return Slot("ManagerReserved6"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved7() override { return Slot("ManagerReserved7"); }
  HRESULT STDMETHODCALLTYPE ManagerReserved8() override { return Slot("ManagerReserved8"); }
  HRESULT STDMETHODCALLTYPE CreateRendererFilter(REFIID riidMedia, IQuenCsMedia* destination, REFIID riidFilter,
                                                 void** ppFilter) override {
    Call& c = Hit("CreateRendererFilter");
    c.p[0] = &riidMedia;
    c.p[1] = destination;
    c.p[2] = &riidFilter;
    c.p[3] = ppFilter;
    // A distinctive failure code, so the test can tell that the value came from this method and
    // passed through the 32-bit HRESULT unchanged.
    return OrvikHr(0x80040999u);
  }

 private:
  HRESULT Slot(const char* m) {
    Hit(m);
    return S_OK;
  }
};

class FakeCallback final : public IOrvikDsPlayerCallback, public Recorder {
 public:
  // Keeps the event's VARIANT beside the call log, because Call has no field for one.
  VARIANT data{};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnPlayerEvent(BSTR cookie, LONG event, LONG state, VARIANT vData) override {
    Call& c = Hit("OnPlayerEvent");
    c.p[0] = cookie;
    c.l[0] = event;
    c.l[1] = state;
    // Plain assignment copies the structure without duplicating anything it points to. That is
    // enough for the integer the test sends; a string would still belong to the caller.
    data = vData;
    return S_OK;
  }
};

// --- Query identities ------------------------------------------------------------------------

TEST(PublicPlayerInterfaces, EachIidReachesItsInterfaceOfOneObject) {
  FakePlayer player;
  struct Case {
    const IID* iid;
    // Each cast below yields the address of a different base within the same object, so a
    // QueryInterface that returned the wrong base would not match.
    void* expected;
  };
  const Case cases[] = {
      {&IID_IOrvikDsPlayer, static_cast<IOrvikDsPlayer*>(&player)},
      {&IID_IDsPlayerGraph, static_cast<IDsPlayerGraph*>(&player)},
      {&IID_IDsPlayerControl, static_cast<IDsPlayerControl*>(&player)},
      {&IID_IDsPlayerAudio, static_cast<IDsPlayerAudio*>(&player)},
  };
  IUnknown* identity = nullptr;
  // This first answer is the reference: under COM rules two interface pointers belong to one
  // object exactly when they give the same IUnknown.
  ASSERT_EQ(player.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const Case& c : cases) {
    void* raw = nullptr;
    ASSERT_EQ(player.QueryInterface(*c.iid, &raw), S_OK);
    EXPECT_EQ(raw, c.expected);
    // Every interface answers the same IUnknown: one object.
    IUnknown* back = nullptr;
    // Treating the raw pointer as IUnknown works because each interface begins with the IUnknown
    // slots.
    ASSERT_EQ(static_cast<IUnknown*>(raw)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    // Two references were taken in this pass, one for raw and one for back, and both are returned
    // before the next.
    back->Release();
    static_cast<IUnknown*>(raw)->Release();
  }
  // Besides interfaces the player does not implement, the list has the player's class identifier,
  // which must not be accepted as an interface identifier.
  for (const IID* other : {&IID_IQuenCsMedia, &IID_ICsManager, &IID_IOrvikDsPlayerCallback, &CLSID_OrvikDsPlayer}) {
    // A non-null start value makes it visible that the refusal writes null.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(player.QueryInterface(*other, &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
  }
  identity->Release();
  // The count began at 1, the identity query made it 2, the loop was balanced, and the release
  // just above brings it back to 1.
  EXPECT_EQ(player.refs, 1u);
}

// --- Slot order and argument layout ----------------------------------------------------------

TEST(PublicPlayerInterfaces, EntryInterfaceSlotsFromACHost) {
  FakePlayer player;
  // Cast to the interface before becoming void*; the table read in the next line is the one
  // belonging to this base.
  void* self = static_cast<IOrvikDsPlayer*>(&player);
  const auto& v = VtblOf<COrvikDsPlayerVtbl>(self);
  // These serve only as distinct addresses. The fake never looks inside them, so ints can stand in
  // for interface pointers.
  int manager = 0, source = 0, destination = 0, callback = 0;

  EXPECT_EQ(v.SetDsPlayerCsManager(self, &IID_ICsManager, &manager), S_OK);
  // The two IIDs differ although both arguments are media objects, so exchanging the source and
  // destination pairs would be caught. The -7 checks that the sign survives after four pointers.
  EXPECT_EQ(v.OpenDsPlayer(self, &IID_IQuenCsMedia, &source, &IID_IUnknown, &destination, -7), S_OK);
  EXPECT_EQ(v.SetPlayerCallback(self, &IID_IOrvikDsPlayerCallback, &callback), S_OK);

  // An ASSERT, because the lines below index into the log and would read past its end if a call
  // were missing.
  ASSERT_EQ(player.Methods(), (std::vector<std::string>{"SetDsPlayerCsManager", "OpenDsPlayer", "SetPlayerCallback"}));
  EXPECT_EQ(player.calls[0].p[0], &IID_ICsManager);
  EXPECT_EQ(player.calls[0].p[1], &manager);
  const Call& open = player.calls[1];
  EXPECT_EQ(open.p[0], &IID_IQuenCsMedia);
  EXPECT_EQ(open.p[1], &source);
  EXPECT_EQ(open.p[2], &IID_IUnknown);
  EXPECT_EQ(open.p[3], &destination);
  EXPECT_EQ(open.l[0], -7);
  EXPECT_EQ(player.calls[2].p[1], &callback);

  // The C host's IUnknown slots are the object's too.
  void* control = nullptr;
  EXPECT_EQ(v.unknown.QueryInterface(self, &IID_IDsPlayerControl, &control), S_OK);
  EXPECT_EQ(control, static_cast<IDsPlayerControl*>(&player));
  // The query through the control interface raised the shared count to 2, so releasing through the
  // entry interface gives 1.
  EXPECT_EQ(v.unknown.Release(self), 1u);
}

TEST(PublicPlayerInterfaces, GraphSlotsFromACHost) {
  FakePlayer player;
  void* self = static_cast<IDsPlayerGraph*>(&player);
  const auto& v = VtblOf<CDsPlayerGraphVtbl>(self);
  const WCHAR *name = L"name", *in = L"In", *out = L"Out";
  void* out1 = nullptr;
  void* out2 = nullptr;
  int up = 0, down = 0, reserved = 0;

  v.InsertFilterBeforeRenderer(self, &CLSID_OrvikDsPlayer, name, in, out, &IID_IUnknown, &out1);
  // The IIDs need not suit the method, since the fake only records them. Varying them and the two
  // output pointers keeps neighbouring calls distinguishable.
  v.FindAudioRenderer(self, &IID_IDsPlayerAudio, &out1);
  v.FindVideoRenderer(self, &IID_IDsPlayerControl, &out2);
  v.QueryGraph(self, &IID_IDsPlayerGraph, &out1);
  v.GetFilterByName(self, name, &IID_IUnknown, &out2);
  v.CreateGraph(self);
  v.ReleaseGraph(self);
  v.ConnectFilters(self, &IID_IUnknown, &up, out, &IID_IQuenCsMedia, &down, in);
  v.AddFilterByClsid(self, &CLSID_OrvikDsPlayer, &reserved, &out1);
  // The two outputs go in as &out1 and then &out2, so an exchange of the pin and peer pointers
  // would show.
  v.DisconnectPin(self, &IID_IUnknown, &up, in, &IID_ICsManager, &out1, &out2);

  ASSERT_EQ(player.Methods(),
            (std::vector<std::string>{"InsertFilterBeforeRenderer", "FindAudioRenderer", "FindVideoRenderer",
                                      "QueryGraph", "GetFilterByName", "CreateGraph", "ReleaseGraph", "ConnectFilters",
                                      "AddFilterByClsid", "DisconnectPin"}));
  const auto& c = player.calls;
  // The expected arguments in declaration order, one array for each of the three calls with six
  // pointers.
  const void* insert[] = {&CLSID_OrvikDsPlayer, name, in, out, &IID_IUnknown, &out1};
  const void* connect[] = {&IID_IUnknown, &up, out, &IID_IQuenCsMedia, &down, in};
  const void* disconnect[] = {&IID_IUnknown, &up, in, &IID_ICsManager, &out1, &out2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c[0].p[i], insert[i]) << "InsertFilterBeforeRenderer argument " << i;
    // The index into the log is the call's place in the sequence above: ConnectFilters was the
    // eighth call, hence 7, and DisconnectPin the tenth, hence 9.
    EXPECT_EQ(c[7].p[i], connect[i]) << "ConnectFilters argument " << i;
    EXPECT_EQ(c[9].p[i], disconnect[i]) << "DisconnectPin argument " << i;
  }
  EXPECT_EQ(c[1].p[0], &IID_IDsPlayerAudio);
  EXPECT_EQ(c[2].p[1], &out2);
  EXPECT_EQ(c[4].p[0], name);
  EXPECT_EQ(c[4].p[2], &out2);
  EXPECT_EQ(c[8].p[0], &CLSID_OrvikDsPlayer);
  EXPECT_EQ(c[8].p[1], &reserved);
  EXPECT_EQ(c[8].p[2], &out1);
}

TEST(PublicPlayerInterfaces, ControlSlotsFromACHost) {
  FakePlayer player;
  void* self = static_cast<IDsPlayerControl*>(&player);
  const auto& v = VtblOf<CDsPlayerControlVtbl>(self);
  double rate = 0;
  LONG interval = 0, step = 0, state = 0;
  // Filled with a pattern so a callee writing fewer than 64 bits shows.
  LONGLONG duration = -1, position = -1;

  // Negative, so that a missing sign extension would show.
  v.ControlReserved1(self, -11);
  v.Play(self);
  v.Stop(self);
  v.Pause(self, 1);
  // The double may travel in another kind of register than the integers, so this and GetRate cover
  // the floating-point path by value and by pointer.
  v.SetRate(self, 2.5);
  v.GetRate(self, &rate);
  v.FastForward(self);
  v.Rewind(self);
  v.EndScan(self);
  v.SetScanParameters(self, 500, -5000);
  v.GetScanParameters(self, &interval, &step);
  v.GetDuration(self, &duration);
  v.GetPosition(self, &position);
  // Cut to 32 bits this would arrive as 0xFFFFFF12, so an exact match proves that the full 64 bits
  // were passed.
  v.SetPosition(self, 0x7FFFFFFF12LL);
  v.ControlReserved2(self, 22);
  v.ControlReserved3(self, 33);
  v.ControlReserved4(self, 44);
  v.GetState(self, &state);

  ASSERT_EQ(player.Methods(),
            (std::vector<std::string>{"ControlReserved1", "Play", "Stop", "Pause", "SetRate", "GetRate", "FastForward",
                                      "Rewind", "EndScan", "SetScanParameters", "GetScanParameters", "GetDuration",
                                      "GetPosition", "SetPosition", "ControlReserved2", "ControlReserved3",
                                      "ControlReserved4", "GetState"}));
  const auto& c = player.calls;
  // Log indices follow the call order above; calls without arguments, such as Play at 1 and Stop
  // at 2, are covered by the name list alone.
  EXPECT_EQ(c[0].l[0], -11);
  EXPECT_EQ(c[3].l[0], 1);
  EXPECT_EQ(c[4].d, 2.5);
  EXPECT_EQ(rate, 1.75);
  EXPECT_EQ(c[9].l[0], 500);
  EXPECT_EQ(c[9].l[1], -5000);
  EXPECT_EQ(interval, -250);
  EXPECT_EQ(step, 7000);
  // Together with the position below this checks the upper half as well: a 32-bit write over the
  // initial -1 would leave 0xFFFFFFFF there.
  EXPECT_EQ(duration, 0x123456789ALL);
  EXPECT_EQ(position, -0x200000001LL);
  EXPECT_EQ(c[13].ll, 0x7FFFFFFF12LL);
  EXPECT_EQ(c[14].l[0], 22);
  EXPECT_EQ(c[15].l[0], 33);
  EXPECT_EQ(c[16].l[0], 44);
  EXPECT_EQ(state, DSPS_FASTFORWARD);
}

TEST(PublicPlayerInterfaces, AudioSlotsFromACHost) {
  FakePlayer player;
  void* self = static_cast<IDsPlayerAudio*>(&player);
  const auto& v = VtblOf<CDsPlayerAudioVtbl>(self);
  LONG volume = 0, balance = 0;

  v.SetVolume(self, -2500);
  v.GetVolume(self, &volume);
  v.SetBalance(self, 300);
  v.GetBalance(self, &balance);
  v.AudioReserved1(self, 1);
  v.AudioReserved2(self, 2);
  v.AudioReserved3(self, 3);
  // The only call here whose result is checked, because it is the one that returns something other
  // than S_OK. Opposite signs reveal swapped arguments.
  EXPECT_EQ(v.AudioReserved4(self, -4, 5), DSPLAYER_E_NOTSUPPORTED);

  ASSERT_EQ(player.Methods(),
            (std::vector<std::string>{"SetVolume", "GetVolume", "SetBalance", "GetBalance", "AudioReserved1",
                                      "AudioReserved2", "AudioReserved3", "AudioReserved4"}));
  const auto& c = player.calls;
  EXPECT_EQ(c[0].l[0], -2500);
  // The outputs started at 0, so this value and the balance below can have come only from the
  // fake.
  EXPECT_EQ(volume, -10000);
  EXPECT_EQ(c[2].l[0], 300);
  EXPECT_EQ(balance, 10000);
  EXPECT_EQ(c[6].l[0], 3);
  EXPECT_EQ(c[7].l[0], -4);
  EXPECT_EQ(c[7].l[1], 5);
}

TEST(PublicHostInterfaces, ManagerNinthSlotIsCreateRendererFilter) {
  FakeManager manager;
  void* self = static_cast<ICsManager*>(&manager);
  const auto& v = VtblOf<CCsManagerVtbl>(self);
  int destination = 0;
  void* filter = nullptr;

  EXPECT_EQ(v.CreateRendererFilter(self, &IID_IQuenCsMedia, &destination, &IID_IUnknown, &filter),
            OrvikHr(0x80040999u));
  // Exactly one entry also rules out that a reserved slot was reached instead.
  ASSERT_EQ(manager.Methods(), std::vector<std::string>{"CreateRendererFilter"});
  EXPECT_EQ(manager.calls[0].p[0], &IID_IQuenCsMedia);
  EXPECT_EQ(manager.calls[0].p[1], &destination);
  EXPECT_EQ(manager.calls[0].p[2], &IID_IUnknown);
  EXPECT_EQ(manager.calls[0].p[3], &filter);

  // The eight slots before it hold the reserved methods in order.
  manager.calls.clear();
  // Every reserved entry is called in table order, so the logged names give the layout of slots 3
  // to 10.
  for (auto* reserved : v.Reserved) reserved(self);
  EXPECT_EQ(manager.Methods(),
            (std::vector<std::string>{"ManagerReserved1", "ManagerReserved2", "ManagerReserved3", "ManagerReserved4",
                                      "ManagerReserved5", "ManagerReserved6", "ManagerReserved7", "ManagerReserved8"}));
}

TEST(PublicHostInterfaces, CallbackTakesTheEventByValueFromACaller) {
  FakeCallback callback;
  void* self = static_cast<IOrvikDsPlayerCallback*>(&callback);
  const auto& v = VtblOf<COrvikDsPlayerCallbackVtbl>(self);
  // The caller owns the string throughout: the callback merely records the pointer, and the test
  // frees it at the end.
  BSTR cookie = SysAllocString(L"cookie-1");
  VARIANT data;
  VariantInit(&data);
  // The type tag is nonzero while the payload is 0, so the tag is what proves that the structure
  // arrived; callback.data starts out zeroed.
  data.vt = VT_I4;
  data.lVal = 0;

  v.OnPlayerEvent(self, cookie, DSPE_COMPLETE, DSPS_STOPPED, data);

  ASSERT_EQ(callback.Methods(), std::vector<std::string>{"OnPlayerEvent"});
  // Compares pointers, not text: the same BSTR must arrive, not a copy.
  EXPECT_EQ(callback.calls[0].p[0], cookie);
  // Written as numbers to pin the values a C host would compile in: DSPE_COMPLETE is 8 and
  // DSPS_STOPPED is 2. Using the names on both sides would let a changed constant pass.
  EXPECT_EQ(callback.calls[0].l[0], 8);
  EXPECT_EQ(callback.calls[0].l[1], 2);
  EXPECT_EQ(callback.data.vt, VT_I4);
  EXPECT_EQ(callback.data.lVal, 0);
  SysFreeString(cookie);
}

// The ready bag driven entirely through a C host's view of IQuenCsMedia.
TEST(PublicHostInterfaces, MediaBagWorksThroughACHostVtable) {
  orvik::ComPtr<orvik::MediaBag> bag = orvik::MediaBag::Create();
  ASSERT_TRUE(bag);
  // The cast picks the IQuenCsMedia base, as VtblOf requires.
  void* self = static_cast<IQuenCsMedia*>(bag.get());
  const auto& v = VtblOf<CQuenCsMediaVtbl>(self);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = -12345;
  ASSERT_EQ(v.PutProperty(self, PROPID_START_TIME, value), S_OK);
  // The variable can be reused without clearing, because an integer VARIANT owns nothing. From
  // here on it owns a string.
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(L"Z:\\music\\a.mp3");
  ASSERT_EQ(v.PutProperty(self, PROPID_PATH, value), S_OK);
  // Frees the test's own string. The path is still read correctly further down, so the bag must
  // have stored a copy.
  VariantClear(&value);

  VARIANT got;
  VariantInit(&got);
  ASSERT_EQ(v.GetProperty(self, PROPID_START_TIME, &got), S_OK);
  EXPECT_EQ(got.vt, VT_I4);
  EXPECT_EQ(got.lVal, -12345);

  LONG count = 0;
  LONG* ids = nullptr;
  VARIANT* values = nullptr;
  ASSERT_EQ(v.GetAllProperties(self, &count, &ids, &values), S_OK);
  // Stops the test on a wrong count, since the next lines read two elements from each array.
  ASSERT_EQ(count, 2);
  // The path comes first although it was put second, so the listing does not follow insertion
  // order.
  EXPECT_EQ(ids[0], PROPID_PATH);
  EXPECT_EQ(std::wstring(values[0].bstrVal), L"Z:\\music\\a.mp3");
  EXPECT_EQ(ids[1], PROPID_START_TIME);
  // Each value must be cleared before its array is freed, because a string VARIANT holds memory
  // outside the array that CoTaskMemFree would not release.
  for (LONG i = 0; i < count; ++i) VariantClear(&values[i]);
  CoTaskMemFree(ids);
  CoTaskMemFree(values);

  void* clone = nullptr;
  // Taken before the bag is emptied, since the clone is the source for refilling it below. That
  // the path survives there shows that the clone does not share the bag's contents.
  ASSERT_EQ(v.Clone(self, &IID_IQuenCsMedia, &clone), S_OK);
  ASSERT_EQ(v.ClearProperties(self), S_OK);
  // The integer fetched earlier is still in got; it owns no memory, so passing the variable again
  // leaks nothing.
  EXPECT_EQ(v.GetProperty(self, PROPID_START_TIME, &got), orvik::MediaBag::kNotFound);
  ASSERT_EQ(v.CopyFrom(self, &IID_IQuenCsMedia, clone), S_OK);
  EXPECT_EQ(v.GetProperty(self, PROPID_PATH, &got), S_OK);
  EXPECT_EQ(std::wstring(got.bstrVal), L"Z:\\music\\a.mp3");
  // got now holds a string handed out by the bag, which the caller must free.
  VariantClear(&got);
  // A result of 0 shows that the test held the last reference: CopyFrom copied the properties
  // without keeping hold of its source.
  EXPECT_EQ(VtblOf<CQuenCsMediaVtbl>(clone).unknown.Release(clone), 0u);
}

}  // namespace
