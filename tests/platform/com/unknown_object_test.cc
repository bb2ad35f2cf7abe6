// The platform's shared IUnknown root: which identifiers QueryInterface answers, the one pointer
// it hands out, and deletion (as the final class) on the last Release from any thread.
#include "orvik/platform/com/unknown_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "orvik/platform/com/iids.h"
#include "orvik/platform/com/persist.h"

namespace orvik::platform {
namespace {

// The smallest interface the layer has, answering for itself only. Counts its destructions so a
// test sees the last Release delete it, once.
struct Probe final : UnknownObject<Probe, IPersist, IID_IPersist> {
  explicit Probe(int* deleted) : deleted_(deleted) {}
  ~Probe() { ++*deleted_; }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  int* deleted_;
};

TEST(UnknownObject, AnswersItsIdentifiersWithOnePointerAndRefusesTheRest) {
  int deleted = 0;
  auto* probe = new Probe(&deleted);
  struct Case {
    const IID* iid;
    HRESULT hr;
  };
  const Case cases[] = {
      {&IID_IUnknown, S_OK},
      {&IID_IPersist, S_OK},
      {&IID_IPersistStream, E_NOINTERFACE},  // a derived interface it does not implement
      {&IID_IMoniker, E_NOINTERFACE},
      {&IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(probe->QueryInterface(*c.iid, &out), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(out, static_cast<IPersist*>(probe));
      EXPECT_EQ(probe->Release(), 1u);  // the answer held one reference
    } else {
      EXPECT_EQ(out, nullptr);  // a refusal clears the out pointer
    }
  }
  EXPECT_EQ(probe->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

TEST(UnknownObject, ReferencesTakenAndDroppedOnManyThreadsDeleteItOnce) {
  int deleted = 0;
  auto* probe = new Probe(&deleted);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    probe->AddRef();  // each thread's reference, dropped by that thread
    threads.emplace_back([probe] {
      for (int i = 0; i < 10000; ++i) {
        probe->AddRef();
        probe->Release();
      }
      probe->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace orvik::platform
