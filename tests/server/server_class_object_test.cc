// DllGetClassObject, the class objects it hands out, DllCanUnloadNow and the module's unload and
// reload, through the module loaded by the platform's loader.
#include <functional>
#include <vector>

#include "orvik/identifiers.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/registry/proxy_stub.h"
#include "orvik/player_interfaces.h"
#include "orvik/player_types.h"
#include "orvik/test/counting_unknown.h"
#include "server_test_util.h"

namespace orvik::test {
namespace {

// Matches no class the module serves, so asking for it must give CLASS_E_CLASSNOTAVAILABLE.
constexpr CLSID kUnrelatedClsid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Gives each test a temporary registry and a loaded module, with helpers that fetch class objects
// through the module's own entry point.
class ServerClassObjectTest : public TempRegistryTest {
 protected:
  void SetUp() override {
    TempRegistryTest::SetUp();
    // A fatal failure in SetUp makes the framework skip the test body, so no test calls through
    // entry points that were not found.
    ASSERT_TRUE(module_.ok());
  }
  // Each call asks the module again and returns a reference of its own. After a failure the
  // pointer is null, which is why tests assert on it before use.
  ComPtr<IClassFactory> PlayerFactory() {
    ComPtr<IClassFactory> f;
    EXPECT_EQ(module_.get_class_object(CLSID_OrvikDsPlayer, IID_IClassFactory, f.put_void()), S_OK);
    return f;
  }
  ComPtr<IPSFactoryBuffer> ProxyStubFactory() {
    ComPtr<IPSFactoryBuffer> f;
    EXPECT_EQ(module_.get_class_object(CLSID_OrvikDsPlayProxyStub, IID_IPSFactoryBuffer, f.put_void()), S_OK);
    return f;
  }
  // A fixture member outlives the locals of the test body, so interface pointers held there are
  // released while the module's code is still loaded.
  ServerModule module_;
};

TEST_F(ServerClassObjectTest, ClassObjectsForThePlayerAndTheProxyStubClassOnly) {
  const struct {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"player factory", &CLSID_OrvikDsPlayer, &IID_IClassFactory, S_OK},
      {"player factory as IUnknown", &CLSID_OrvikDsPlayer, &IID_IUnknown, S_OK},
      {"player factory, foreign interface", &CLSID_OrvikDsPlayer, &IID_IPSFactoryBuffer, E_NOINTERFACE},
      {"proxy/stub factory", &CLSID_OrvikDsPlayProxyStub, &IID_IPSFactoryBuffer, S_OK},
      {"proxy/stub factory as IUnknown", &CLSID_OrvikDsPlayProxyStub, &IID_IUnknown, S_OK},
      {"unrelated class", &kUnrelatedClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"type library id", &LIBID_TolvaneOrvikDsPlay, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"application id", &APPID_OrvikDsPlay, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const auto& c : cases) {
    // Starts non-null so that the failing cases prove the module writes null to the output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module_.get_class_object(*c.clsid, *c.iid, &out), c.expected) << c.what;
    EXPECT_EQ(out != nullptr, SUCCEEDED(c.expected)) << c.what;
    if (out != nullptr && SUCCEEDED(c.expected)) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(module_.get_class_object(CLSID_OrvikDsPlayer, IID_IClassFactory, nullptr), E_POINTER);
  // Even a class the module does not know gives E_POINTER here, so the null output is reported
  // ahead of the unknown class.
  EXPECT_EQ(module_.get_class_object(kUnrelatedClsid, IID_IClassFactory, nullptr), E_POINTER);

  // The player's class object is made once and kept.
  ComPtr<IClassFactory> a = PlayerFactory();
  ComPtr<IClassFactory> b = PlayerFactory();
  // Both references are still held, so equal addresses mean one shared object and not memory that
  // was reused.
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(ServerClassObjectTest, FactoryCreatesPlainAndAggregatedPlayers) {
  ComPtr<IClassFactory> factory = PlayerFactory();
  ASSERT_TRUE(factory);

  ComPtr<IDsPlayerControl> plain;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDsPlayerControl, plain.put_void()), S_OK);
  LONG state = 0;
  EXPECT_EQ(plain->GetState(&state), S_OK);
  EXPECT_EQ(state, DSPS_STOPPED);
  ComPtr<IOrvikDsPlayer> entry;
  // The player was created for its control interface, yet its entry interface must be reachable
  // from there.
  EXPECT_EQ(plain->QueryInterface(IID_IOrvikDsPlayer, entry.put_void()), S_OK);

  // The outer object: it counts the references the inner object forwards to it.
  CountingUnknown outer;
  void* refused = reinterpret_cast<void*>(1);
  // COM lets an aggregated object be created only for IUnknown, because the outer object needs the
  // inner one's own IUnknown to control its lifetime. Other interface ids are refused.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IOrvikDsPlayer, &refused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  // Declared after outer, so it is released first and the inner player never outlives the object
  // it forwards to.
  ComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
  {
    ComPtr<IOrvikDsPlayer> aggregated;
    ASSERT_EQ(inner->QueryInterface(IID_IOrvikDsPlayer, aggregated.put_void()), S_OK);
    EXPECT_EQ(outer.References(), 2u);  // the player's references belong to the outer object
  }
  // Releasing the aggregated pointer gave back the reference it had taken on outer. The inner
  // IUnknown is still held but does not count on outer.
  EXPECT_EQ(outer.References(), 1u);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

// An IOrvikDsPlayer of the test's own, so that a proxy or stub for it holds nothing of the module
// but itself.
class ForeignPlayer final : public IOrvikDsPlayer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOrvikDsPlayer)) return E_NOINTERFACE;
    *ppv = static_cast<IOrvikDsPlayer*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes, because the object lives on the test's stack. The plain counter is enough for
  // calls made on one thread.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SetDsPlayerCsManager(REFIID, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OpenDsPlayer(REFIID, IQuenCsMedia*, REFIID, IQuenCsMedia*, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPlayerCallback(REFIID, IUnknown*) override { return S_OK; }
  // The initial 1 stands for the test's own hold, so a final value of 1 means that proxies and
  // stubs returned everything they took.
  ULONG refs = 1;
};

// Each holder alone keeps the module loaded until it goes: a player, a server lock, a proxy, a
// stub. The class objects themselves do not count.
TEST_F(ServerClassObjectTest, CanUnloadNowIsFalseWhileAnythingOfTheModuleLives) {
  ComPtr<IClassFactory> factory = PlayerFactory();
  ComPtr<IPSFactoryBuffer> ps = ProxyStubFactory();
  ASSERT_TRUE(factory && ps);
  ForeignPlayer foreign;

  const struct {
    const char* what;
    // Split in two so that the loop can query the module between taking a hold and releasing it.
    std::function<std::function<void()>()> hold;  // takes the hold; returns its release
  } cases[] = {
      {"player object",
       [&] {
         IUnknown* p = nullptr;
         EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&p)), S_OK);
         // p is captured by value because it is a local of the outer lambda, which has returned by
         // the time the release runs.
         return std::function<void()>([p] {
           if (p != nullptr) p->Release();
         });
       }},
      {"server lock",
       [&] {
         EXPECT_EQ(factory->LockServer(TRUE), S_OK);
         // Capturing by reference works here because factory belongs to the test body and outlives
         // the loop.
         return std::function<void()>([&] { factory->LockServer(FALSE); });
       }},
      {"proxy",
       [&] {
         IRpcProxyBuffer* proxy = nullptr;
         void* pv = nullptr;
         EXPECT_EQ(ps->CreateProxy(&foreign, IID_IOrvikDsPlayer, &proxy, &pv), S_OK);
         return std::function<void()>([proxy, pv] {
           // References on the proxy's interface count on its outer object, foreign, while the
           // buffer keeps the proxy itself alive. The interface pointer therefore goes first and
           // the buffer last.
           if (pv != nullptr) static_cast<IUnknown*>(pv)->Release();
           if (proxy != nullptr) proxy->Release();
         });
       }},
      {"stub",
       [&] {
         IRpcStubBuffer* stub = nullptr;
         EXPECT_EQ(ps->CreateStub(IID_IOrvikDsPlayer, &foreign, &stub), S_OK);
         return std::function<void()>([stub] {
           if (stub != nullptr) stub->Release();
         });
       }},
  };
  // The baseline: both class objects are held here and the module may still unload. Without this
  // result the S_FALSE checks below would prove nothing about the single holds.
  ASSERT_EQ(module_.can_unload_now(), S_OK);
  for (const auto& c : cases) {
    auto release = c.hold();
    EXPECT_EQ(module_.can_unload_now(), S_FALSE) << c.what;
    release();
    // Back to S_OK before the next case starts, so each hold is tested on its own.
    EXPECT_EQ(module_.can_unload_now(), S_OK) << c.what;
  }
  EXPECT_EQ(foreign.refs, 1u);
}

// Unloading runs the detach duties (class objects and window classes go); a fresh load then
// creates players again, which needs the window class to register anew.
TEST_F(ServerClassObjectTest, ModuleUnloadsAndServesAgainAfterReload) {
  // The second round is the one that shows a reloaded module can create players; the first only
  // sets up the unload.
  for (int round = 0; round < 2; ++round) {
    {
      ComPtr<IClassFactory> factory = PlayerFactory();
      ASSERT_TRUE(factory) << "round " << round;
      ComPtr<IOrvikDsPlayer> player;
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOrvikDsPlayer, player.put_void()), S_OK) << "round " << round;
    }
    // Must hold before unloading, since a pointer still held would later call into code that is no
    // longer mapped. The inner scope has released the player and the factory by now.
    ASSERT_EQ(module_.can_unload_now(), S_OK);
    module_.Unload();
    // GetModuleHandleW only looks the module up and adds no reference, so the check does not keep
    // it loaded.
    EXPECT_EQ(GetModuleHandleW(ServerModulePath().c_str()), nullptr) << "module stayed loaded";
    // Fetches the entry points again for the next round, and after the last round leaves the
    // fixture with a loaded module.
    module_.Load();
    ASSERT_TRUE(module_.ok());
  }
}

}  // namespace
}  // namespace orvik::test
