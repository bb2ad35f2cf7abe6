// Small COM classes built on the kit, with counters that show what the kit did to them, and an
// outer unknown that counts the calls an aggregated object forwards to it.
#pragma once

#include <atomic>
#include <new>

#include "orvik/platform/kit/object_root.h"

namespace orvik::test {

inline constexpr IID kIidAlpha = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr IID kIidBeta = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr IID kIidGamma = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IAlpha : IUnknown {
  virtual int STDMETHODCALLTYPE Alpha() = 0;
};
struct IBeta : IUnknown {
  virtual int STDMETHODCALLTYPE Beta() = 0;
};
#pragma GCC diagnostic pop

// What the sample class does and saw; reset by each test.
struct SampleControl {
  HRESULT finalConstructResult = S_OK;
  bool failAllocation = false;
  bool selfReferenceInFinalRelease = false;
  LONG refCountSeenInFinalConstruct = -1;
  int finalReleases = 0;
  int destroyed = 0;
};
inline SampleControl g_sample;

class Sample : public orvik::kit::ObjectRoot<Sample>, public IAlpha, public IBeta {
 public:
  BEGIN_INTERFACE_TABLE(Sample)
  INTERFACE_ENTRY_IID(kIidAlpha, IAlpha)
  INTERFACE_ENTRY_IID(kIidBeta, IBeta)
  END_INTERFACE_TABLE()

  ~Sample() { ++g_sample.destroyed; }

  HRESULT FinalConstruct() {
    g_sample.refCountSeenInFinalConstruct = RefCountForTesting();
    return g_sample.finalConstructResult;
  }
  void FinalRelease() {
    ++g_sample.finalReleases;
    if (g_sample.selfReferenceInFinalRelease) {
      IBeta* b = nullptr;
      static_cast<IAlpha*>(this)->QueryInterface(kIidBeta, reinterpret_cast<void**>(&b));
      if (b) b->Release();
    }
  }
  int STDMETHODCALLTYPE Alpha() override { return 1; }
  int STDMETHODCALLTYPE Beta() override { return 2; }

  // Lets a test make the kit's allocation fail.
  static void* operator new(size_t size, const std::nothrow_t& nt) noexcept {
    return g_sample.failAllocation ? nullptr : ::operator new(size, nt);
  }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};

class Solo : public orvik::kit::ObjectRoot<Solo>, public IAlpha {
 public:
  DECLARE_NOT_AGGREGATABLE(Solo)
  BEGIN_INTERFACE_TABLE(Solo)
  INTERFACE_ENTRY_IID(kIidAlpha, IAlpha)
  END_INTERFACE_TABLE()
  int STDMETHODCALLTYPE Alpha() override { return 3; }
};

}  // namespace orvik::test
