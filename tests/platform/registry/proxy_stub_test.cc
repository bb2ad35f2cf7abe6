// Proxy/stub support: the class object, counted proxies and stubs, and registration keys.
#include "orvik/platform/registry/proxy_stub.h"

#include <atomic>
#include <thread>
#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/test/temp_registry.h"
#include "test_answer.h"

namespace orvik::testing {
namespace {

using orvik::platform::ProxyStubModule;

// The registration test spells this CLSID and the IID below as text, so a change here has to be
// made there too.
const CLSID kProxyStubClsid = {0x9799EF10, 0x1448, 0x442C, {0x9F, 0xBA, 0x7D, 0xE0, 0xAA, 0x60, 0x50, 0xA6}};
// The module lists this interface but CountingAnswer does not implement it, which separates a
// refusal by the module from one by the object.
const IID kCallbackIid = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

// An object answering IAnswer, counting its references.
class CountingAnswer final : public IAnswer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Both identifiers lead to the same pointer, and each success adds a reference that the asker
    // must release.
    if (riid == IID_IUnknown || riid == IID_IAnswer) {
      *ppv = static_cast<IAnswer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes, because the tests keep the object on the stack and read `refs` after the last
  // outside reference is gone.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  LONG STDMETHODCALLTYPE Answer() override { return 42; }
  // Starts at 1 for the test's own hold, so 1 at the end of a test means that nothing else holds
  // the object. It is atomic because one test counts from four threads.
  std::atomic<ULONG> refs{1};
};

// The 4 is the method count that registration writes as NumMethods; for IAnswer it is the three
// methods of IUnknown plus Answer.
ProxyStubModule MakeModule() {
  return ProxyStubModule(kProxyStubClsid, {{IID_IAnswer, L"IAnswer", 4}, {kCallbackIid, L"IOrvikDsPlayerCallback", 4}});
}

TEST(ProxyStub, ClassObjectAnswersOnlyItsClsid) {
  ProxyStubModule module = MakeModule();
  ComPtr<IPSFactoryBuffer> factory;
  // Each refusal has one thing wrong: first the class, with a good interface; then the interface,
  // with the right class; then the result pointer.
  EXPECT_EQ(module.DllGetClassObject(CLSID_TestAnswer, IID_IPSFactoryBuffer, factory.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory.get(), nullptr);
  EXPECT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IClassFactory, factory.put_void()), E_NOINTERFACE);
  EXPECT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IPSFactoryBuffer, nullptr), E_POINTER);
  ASSERT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IPSFactoryBuffer, factory.put_void()), S_OK);
  // `factory` is still held here, yet the module may unload: only proxies and stubs keep it
  // loaded.
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK) << "holding the class object alone does not count";
}

TEST(ProxyStub, ProxiesAndStubsAreCountedAndHoldTheirObject) {
  ProxyStubModule module = MakeModule();
  ComPtr<IPSFactoryBuffer> factory;
  ASSERT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IPSFactoryBuffer, factory.put_void()), S_OK);
  CountingAnswer object;

  ComPtr<IRpcProxyBuffer> proxy;
  IAnswer* through = nullptr;
  // CreateProxy refuses for two reasons, tried in turn: the module does not list the interface, or
  // it does and the object's QueryInterface says no.
  EXPECT_EQ(factory->CreateProxy(&object, IID_IClassFactory, proxy.put(), reinterpret_cast<void**>(&through)),
            E_NOINTERFACE)
      << "not one of the module's interfaces";
  EXPECT_EQ(factory->CreateProxy(&object, kCallbackIid, proxy.put(), reinterpret_cast<void**>(&through)), E_NOINTERFACE)
      << "the object does not implement it";
  // A failed creation must leave nothing counted, or the module could never report that it may
  // unload.
  EXPECT_EQ(module.LiveProxiesAndStubs(), 0);
  // Gives out two things to release, the proxy and the interface pointer. The object's count goes
  // from 1 to 3.
  ASSERT_EQ(factory->CreateProxy(&object, IID_IAnswer, proxy.put(), reinterpret_cast<void**>(&through)), S_OK);
  EXPECT_EQ(through->Answer(), 42);
  EXPECT_EQ(object.refs.load(), 3u) << "one for the caller, one held by the proxy";
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);

  ComPtr<IRpcStubBuffer> stub;
  ASSERT_EQ(factory->CreateStub(IID_IAnswer, &object, stub.put()), S_OK);
  // One proxy and one stub share a single count.
  EXPECT_EQ(module.LiveProxiesAndStubs(), 2);
  EXPECT_EQ(stub->CountRefs(), 1u);
  IRpcStubBuffer* same = stub->IsIIDSupported(IID_IAnswer);
  EXPECT_EQ(same, stub.get());
  // IsIIDSupported returned the stub with a reference added, which has to be given back or the
  // stub would outlive its reset.
  same->Release();
  EXPECT_EQ(stub->IsIIDSupported(kCallbackIid), nullptr);
  void* server = nullptr;
  // The pointer comes without a reference and is not released. The count shows it: 3 before the
  // stub, 4 with it, and back to exactly 3 after Disconnect.
  ASSERT_EQ(stub->DebugServerQueryInterface(&server), S_OK);
  EXPECT_EQ(server, static_cast<IAnswer*>(&object));
  stub->Disconnect();
  EXPECT_EQ(stub->CountRefs(), 0u);
  EXPECT_EQ(object.refs.load(), 3u);
  // A disconnected stub can be connected again and then takes a fresh reference, 3 to 4.
  EXPECT_EQ(stub->Connect(&object), S_OK);
  EXPECT_EQ(object.refs.load(), 4u);

  // Three holds end here, the interface pointer, the proxy and the stub, taking the count from 4
  // to the test's own 1.
  through->Release();
  proxy.reset();
  stub.reset();
  EXPECT_EQ(object.refs.load(), 1u) << "every reference given back";
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

TEST(ProxyStub, StubOutlivingItsModuleObjectStaysUsable) {
  CountingAnswer object;
  // Declared outside the block so that it outlives both the factory and the module object.
  ComPtr<IRpcStubBuffer> stub;
  {
    ProxyStubModule module = MakeModule();
    ComPtr<IPSFactoryBuffer> factory;
    ASSERT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IPSFactoryBuffer, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateStub(IID_IAnswer, &object, stub.put()), S_OK);
  }
  // The module object is gone by now. The stub must still answer and, on its last release, give
  // back its object, so it cannot depend on memory inside that module object.
  EXPECT_EQ(stub->CountRefs(), 1u);
  stub.reset();
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST(ProxyStub, CountsStayExactUnderConcurrentUse) {
  ProxyStubModule module = MakeModule();
  ComPtr<IPSFactoryBuffer> factory;
  ASSERT_EQ(module.DllGetClassObject(kProxyStubClsid, IID_IPSFactoryBuffer, factory.put_void()), S_OK);
  CountingAnswer object;
  std::vector<std::thread> threads;
  // Four threads make and drop 500 proxies each, 2000 in all, against one factory and one object.
  // An update lost in either count would leave it off its starting value.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        IRpcProxyBuffer* proxy = nullptr;
        IAnswer* itf = nullptr;
        // Nothing was handed out on failure, so there is nothing to release.
        if (factory->CreateProxy(&object, IID_IAnswer, &proxy, reinterpret_cast<void**>(&itf)) != S_OK) continue;
        itf->Release();
        proxy->Release();
      }
    });
  }
  // The threads use locals of this test by reference, and the counts are final only once all have
  // finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(module.LiveProxiesAndStubs(), 0);
  EXPECT_EQ(object.refs.load(), 1u);
}

using ProxyStubRegistration = test::TempRegistryTest;

TEST_F(ProxyStubRegistration, RegisterWritesInterfaceAndClassKeysAndUnregisterRemovesThem) {
  ProxyStubModule module = MakeModule();
  // Without an argument, Register takes the path to write from the module handle, so it fails
  // until one is set.
  EXPECT_EQ(module.Register(), E_UNEXPECTED) << "no module handle and no path";
  HMODULE handle =
      LoadLibraryExW(orvik::platform::Utf8ToWide(REGISTRY_TEST_MODULE).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(handle, nullptr);
  module.SetModuleHandle(handle);
  // A class that is not the module's own. It has to survive Unregister, which may remove only the
  // keys that Register wrote.
  ASSERT_EQ(Put(L"CLSID\\{OTHER}", L"kept"), ERROR_SUCCESS);
  ASSERT_EQ(module.Register(), S_OK);

  const std::wstring answer = L"Interface\\{6C1F7D21-3B7A-4E55-9A55-0D2C1B9E4A11}";
  EXPECT_EQ(Get(answer.c_str()), L"IAnswer");
  // Links the interface to the class key checked below, whose InprocServer32 names the module to
  // load.
  EXPECT_EQ(Get((answer + L"\\ProxyStubClsid32").c_str()), L"{9799EF10-1448-442C-9FBA-7DE0AA6050A6}");
  EXPECT_EQ(Get((answer + L"\\NumMethods").c_str()), L"4");
  EXPECT_EQ(Get(L"Interface\\{66666666-7777-8888-9999-AAAAAAAAAAAA}"), L"IOrvikDsPlayerCallback");
  const std::wstring cls = L"CLSID\\{9799EF10-1448-442C-9FBA-7DE0AA6050A6}";
  EXPECT_EQ(Get(cls.c_str()), L"PSFactoryBuffer");
  // The module was loaded by its native path but is registered by its drive path, the form that
  // class creation reads.
  EXPECT_EQ(Get((cls + L"\\InprocServer32").c_str()), orvik::platform::ToDrivePath(REGISTRY_TEST_MODULE));
  EXPECT_EQ(Get((cls + L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Both");

  // A path given explicitly wins over the module handle, and registering twice replaces the old
  // value.
  ASSERT_EQ(module.Register(L"Z:\\elsewhere\\x.so"), S_OK);
  EXPECT_EQ(Get((cls + L"\\InprocServer32").c_str()), L"Z:\\elsewhere\\x.so");

  ASSERT_EQ(module.Unregister(), S_OK);
  EXPECT_FALSE(Exists(answer.c_str()));
  EXPECT_FALSE(Exists(L"Interface\\{66666666-7777-8888-9999-AAAAAAAAAAAA}"));
  EXPECT_FALSE(Exists(cls.c_str()));
  EXPECT_EQ(Get(L"CLSID\\{OTHER}"), L"kept");
  EXPECT_EQ(module.Unregister(), S_OK) << "nothing left to remove is fine";
  FreeLibrary(handle);
}

}  // namespace
}  // namespace orvik::testing
