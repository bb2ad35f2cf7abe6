/*
 * Exercises the process-wide table that maps a CLSID to a creator function, which CoCreateInstance
 * and CoGetClassObject consult before an optional resolver. Creators build reference-counted
 * objects whose tag tells which creator ran, and the recording ones leave their arguments in
 * globals for the test to read. Since the table and resolver outlive a test, the fixture removes
 * its entries and the resolver afterwards and checks that no object is left alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/test/counting_unknown.h"

namespace {

using orvik::ComPtr;
using orvik::platform::FindClassCreator;
using orvik::platform::RegisterClassCreator;
using orvik::platform::SetClassObjectResolver;
using orvik::platform::UnregisterClassCreator;

// The class ids differ in their first field alone, so a lookup that ignored it would mix them up.
constexpr CLSID kClassA = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClassB = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnknownClass = {0xDEADBEEF, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// Both QueryInterface implementations here refuse this interface.
constexpr IID kOtherIid = {0x12345678, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Atomic because the concurrency test creates and destroys objects on several threads.
std::atomic<int> g_live_objects{0};

// A real heap object with its own count, so leaks and double releases show under ASan.
class FakeObject final : public IUnknown {
 public:
  explicit FakeObject(int tag) : tag(tag) { ++g_live_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    // The reference handed to the caller is its own; the one the object was born with still
    // belongs to whoever made it.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the decrement is kept in a local: reading refs_ again could show zero to two
    // threads, and after the delete it would touch freed memory.
    ULONG left = --refs_;
    if (left == 0) {
      --g_live_objects;
      delete this;
    }
    return left;
  }
  const int tag;

 private:
  // Starts at 1, the creator's reference, which the creator has to release.
  std::atomic<ULONG> refs_{1};
};

// Plain fields without a lock, so creators that record here must not run on several threads at
// once.
struct CreatorCalls {
  int count = 0;
  IUnknown* outer = nullptr;
  IID riid = GUID_NULL;
};
CreatorCalls g_calls;

// The object starts with one reference, QueryInterface adds the caller's and Release drops the
// creator's: 1, 2, 1. When the interface is refused the count goes from 1 to 0, so the object is
// deleted and nothing leaks. The outer pointer is recorded for comparison without taking a
// reference.
HRESULT CreateTagged(int tag, IUnknown* outer, REFIID riid, void** ppv) {
  ++g_calls.count;
  g_calls.outer = outer;
  g_calls.riid = riid;
  auto* object = new FakeObject(tag);
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}
HRESULT CreateOne(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateTagged(1, outer, riid, ppv);
}
HRESULT CreateTwo(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateTagged(2, outer, riid, ppv);
}

// The cast is unchecked, so this must be given nothing but a FakeObject.
int TagOf(IUnknown* unknown) {
  return static_cast<FakeObject*>(unknown)->tag;
}

class ClassTableTest : public testing::Test {
 protected:
  // The registry layer may install its resolver when the library loads; these tests decide
  // for themselves whether there is one.
  void SetUp() override {
    g_calls = {};
    SetClassObjectResolver(nullptr);
  }
  void TearDown() override {
    // The result is ignored, as a test may have removed the entry itself or never added one.
    UnregisterClassCreator(kClassA);
    UnregisterClassCreator(kClassB);
    SetClassObjectResolver(nullptr);
    // The test body's smart pointers are already destroyed here, so a count above zero means a
    // leaked reference.
    EXPECT_EQ(g_live_objects.load(), 0);
  }
};

TEST_F(ClassTableTest, CreatesFromTableEntryPassingOuterAndIid) {
  EXPECT_EQ(RegisterClassCreator(kClassA, CreateOne), nullptr);
  EXPECT_EQ(FindClassCreator(kClassA), CreateOne);
  orvik::test::CountingUnknown outer;
  ComPtr<IUnknown> object;
  // COM requires IID_IUnknown when an outer object is passed, so this is the interface to ask for.
  ASSERT_EQ(CoCreateInstance(kClassA, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  ASSERT_TRUE(object);
  EXPECT_EQ(TagOf(object.get()), 1);
  EXPECT_EQ(g_calls.count, 1);
  EXPECT_EQ(g_calls.outer, &outer);
  EXPECT_TRUE(IsEqualIID(g_calls.riid, IID_IUnknown));
  object.reset();
  EXPECT_EQ(outer.Outstanding(), 0);  // the table adds no reference of its own to the outer object
}

TEST_F(ClassTableTest, RegisteringAgainReplacesAndReturnsThePreviousCreator) {
  ASSERT_EQ(RegisterClassCreator(kClassA, CreateOne), nullptr);
  // The return value is the creator that was replaced, which lets a caller put it back later.
  EXPECT_EQ(RegisterClassCreator(kClassA, CreateTwo), CreateOne);
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(TagOf(object.get()), 2);
  // Registering no creator removes the entry.
  EXPECT_EQ(RegisterClassCreator(kClassA, nullptr), CreateTwo);
  EXPECT_EQ(FindClassCreator(kClassA), nullptr);
}

TEST_F(ClassTableTest, RemovedEntryIsNotRegisteredWithoutResolver) {
  RegisterClassCreator(kClassA, CreateOne);
  EXPECT_TRUE(UnregisterClassCreator(kClassA));
  // The result tells whether there was an entry to remove, so the second call reports false.
  EXPECT_FALSE(UnregisterClassCreator(kClassA));
  EXPECT_EQ(FindClassCreator(kClassA), nullptr);
  // A non-null start value proves that the failing call itself wrote the null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoGetClassObject(kClassA, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

// Leaves a bad pointer behind on failure, which the table must replace with null before its caller
// sees it.
HRESULT FailAfterWritingGarbage(IUnknown*, REFIID, void** ppv) {
  *ppv = reinterpret_cast<void*>(0xBAD);
  return E_OUTOFMEMORY;
}
// Claims success with nothing to show for it; the table must turn this into an error, or callers
// would use a null object.
HRESULT SucceedWithoutObject(IUnknown*, REFIID, void** ppv) {
  *ppv = nullptr;
  return S_OK;
}

TEST_F(ClassTableTest, FailuresAlwaysLeaveOutputNull) {
  struct Case {
    const char* name;
    orvik::platform::ClassCreator creator;
    DWORD context;
    // A reference member, valid here because the interface ids it binds to outlive the array.
    REFIID riid;
    HRESULT expected;
  };
  // The last row has a working creator and still fails: table entries serve in-process requests,
  // and this context asks for a separate server.
  const Case cases[] = {
      {"creator fails", FailAfterWritingGarbage, CLSCTX_INPROC_SERVER, IID_IUnknown, E_OUTOFMEMORY},
      {"success without object", SucceedWithoutObject, CLSCTX_INPROC_SERVER, IID_IUnknown, E_UNEXPECTED},
      {"interface not offered", CreateOne, CLSCTX_INPROC_SERVER, kOtherIid, E_NOINTERFACE},
      {"out-of-process only", CreateOne, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces the creator of the round before under the same class id.
    RegisterClassCreator(kClassA, c.creator);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(kClassA, nullptr, c.context, c.riid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
  }
  // CreateOne is still registered from the last case, so the null output pointer is the sole
  // reason to fail. An object created before that check would show up as a leak in TearDown.
  EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(kClassA, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr), E_POINTER);
}

// A resolver standing in for the registry: records what it was asked and answers per CLSID.
struct ResolverCalls {
  int count = 0;
  CLSID clsid = GUID_NULL;
  IID riid = GUID_NULL;
};
// The fixture does not clear this one; a test that reads it has to reset it first.
ResolverCalls g_resolver_calls;

// The class factory a resolver hands out; counts its own references.
class FakeFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes, because the factory is a global. With refs starting at 0, a return to 0 means
  // that references were balanced.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    ++creates;
    // Tag 7 is used by no table creator, so it proves that the object came through the factory.
    return CreateTagged(7, outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  int refs = 0;
  int creates = 0;
};
FakeFactory g_factory;

// Gives one answer per class: an error unlike the table's own for kClassA, to show that it is
// passed on unchanged, the factory for kClassB, and "not registered" for the rest.
HRESULT Resolve(REFCLSID clsid, REFIID riid, void** ppv) {
  ++g_resolver_calls.count;
  g_resolver_calls.clsid = clsid;
  g_resolver_calls.riid = riid;
  *ppv = nullptr;
  if (IsEqualCLSID(clsid, kClassA)) return CLASS_E_CLASSNOTAVAILABLE;
  if (IsEqualCLSID(clsid, kClassB)) return g_factory.QueryInterface(riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

TEST_F(ClassTableTest, ResolverAnswersForClassesOutsideTheTable) {
  g_resolver_calls = {};
  SetClassObjectResolver(Resolve);

  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The caller wanted IID_IUnknown on the object, but the resolver is asked for a class factory,
  // which then makes that object.
  EXPECT_TRUE(IsEqualIID(g_resolver_calls.riid, IID_IClassFactory));
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);

  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(kClassB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(TagOf(object.get()), 7);
  EXPECT_EQ(g_factory.creates, 1);
  EXPECT_EQ(g_factory.refs, 0);  // the factory was released after use
  object.reset();

  // CoGetClassObject passes the caller's IID straight to the resolver.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kClassB, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory.get(), &g_factory);
  factory.reset();
  EXPECT_EQ(g_factory.refs, 0);

  // A table entry wins over the resolver, which is then not asked.
  RegisterClassCreator(kClassB, CreateOne);
  // The count is compared before and after, since the earlier calls have already raised it.
  int asked = g_resolver_calls.count;
  ASSERT_EQ(CoCreateInstance(kClassB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(TagOf(object.get()), 1);
  EXPECT_EQ(g_resolver_calls.count, asked);
}

TEST_F(ClassTableTest, ClassObjectForTableEntryCreatesThroughTheCreator) {
  RegisterClassCreator(kClassA, CreateOne);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kClassA, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IUnknown> as_unknown;
  // The class object made for a table entry must answer for IUnknown as well as for IClassFactory.
  ASSERT_EQ(factory.As(IID_IUnknown, &as_unknown), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // an extra unlock is harmless

  orvik::test::CountingUnknown outer;
  ComPtr<IUnknown> object;
  // Creation through the factory must reach the registered creator with the outer object and
  // interface id intact.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(TagOf(object.get()), 1);
  EXPECT_EQ(g_calls.outer, &outer);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, kOtherIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

  out = reinterpret_cast<void*>(0x1);
  // Here the interface is refused by the class object itself, whereas above it was refused by the
  // object it created.
  EXPECT_EQ(CoGetClassObject(kClassA, CLSCTX_INPROC_SERVER, nullptr, kOtherIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// A creator that itself uses the table: this deadlocks if the table is locked around creators.
HRESULT CreateViaNestedTableUse(IUnknown* outer, REFIID riid, void** ppv) {
  RegisterClassCreator(kClassB, CreateTwo);
  HRESULT hr = CoCreateInstance(kClassB, outer, CLSCTX_INPROC_SERVER, riid, ppv);
  // The object just created does not depend on the entry, so the entry can go before the object is
  // returned.
  UnregisterClassCreator(kClassB);
  return hr;
}

TEST_F(ClassTableTest, CreatorMayUseTheTableItself) {
  RegisterClassCreator(kClassA, CreateViaNestedTableUse);
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  // Tag 2 comes from the inner creator, so the object passed through both calls unchanged.
  EXPECT_EQ(TagOf(object.get()), 2);
}

// Records nothing, so it may run on several threads at once.
HRESULT CreateUnrecorded(IUnknown*, REFIID riid, void** ppv) {
  auto* object = new FakeObject(3);
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

TEST_F(ClassTableTest, ConcurrentRegistrationAndCreationStayConsistent) {
  // Registered before the threads start and left alone while they run, so each creation must
  // succeed however much the table changes around it.
  RegisterClassCreator(kClassA, CreateUnrecorded);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is copied because the loop changes it while threads run. Failures go to a counter
    // that outlives the threads, as they are joined below.
    threads.emplace_back([t, &failures] {
      // Each thread has its own class id, from 0xC0000000 to 0xC0000003, so no other thread can
      // remove its entry and a false result from the unregister call means the table lost it.
      CLSID own = {0xC0000000u + static_cast<uint32_t>(t), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
      for (int i = 0; i < 500; ++i) {
        // CreateTwo records its calls without a lock, but nothing here creates an object of this
        // class, so it never runs.
        RegisterClassCreator(own, CreateTwo);
        IUnknown* object = nullptr;
        if (CoCreateInstance(kClassA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)) !=
            S_OK) {
          ++failures;
        } else {
          object->Release();
        }
        if (!UnregisterClassCreator(own)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
