// The two object forms of the player. Unlike the kit's generic forms, the last Release hands the
// player to LastReferenceGone, which may have to postpone the destruction until a callback that
// is still running on this thread has returned into the player.
#include "player/player_factory.h"

#include <new>

#include "player/player.h"

namespace orvik::player {
namespace {

class PlainPlayer final : public OrvikDsPlayer {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = InternalRelease();
    if (n == 0) {
      // Self-references taken during the teardown cannot bring the count back to zero.
      PinForDestruction();
      LastReferenceGone();
    }
    return n;
  }

 protected:
  void DestroySelf() override { delete this; }
};

// The aggregated form: the inner unknown owns the player, whose own IUnknown methods forward to
// the outer unknown.
class AggregatedPlayer final : public IUnknown {
 public:
  explicit AggregatedPlayer(IUnknown* outer) : player_(this) { player_.SetOuterUnknown(outer); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return player_.InternalQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) {
      refCount_ = kit::kPinnedRefCount;
      player_.LastReferenceGone();
    }
    return static_cast<ULONG>(n);
  }

  OrvikDsPlayer* Player() { return &player_; }

 private:
  class Forwarding final : public OrvikDsPlayer {
   public:
    explicit Forwarding(AggregatedPlayer* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return OuterQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return OuterAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OuterRelease(); }

   protected:
    void DestroySelf() override { delete owner_; }

   private:
    AggregatedPlayer* owner_;
  };

  LONG volatile refCount_ = 0;
  Forwarding player_;
};

}  // namespace

HRESULT CreateOrvikDsPlayer(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) {
    // The outer must hold the inner unknown to keep the aggregate's identity.
    if (!IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* aggregate = new (std::nothrow) AggregatedPlayer(outer);
    if (aggregate == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = aggregate->Player()->InitialConstruct();
    if (SUCCEEDED(hr)) hr = aggregate->Player()->FinalConstruct();
    if (SUCCEEDED(hr)) hr = aggregate->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
      // The inner reference count is still zero: one AddRef/Release pair runs the teardown.
      aggregate->AddRef();
      aggregate->Release();
      return hr;
    }
    return S_OK;
  }
  auto* player = new (std::nothrow) PlainPlayer();
  if (player == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = player->InitialConstruct();
  if (SUCCEEDED(hr)) {
    // Guards against the object releasing itself to zero while it initialises.
    player->AddRef();
    hr = player->FinalConstruct();
    if (SUCCEEDED(hr)) hr = player->QueryInterface(riid, ppv);
    // Drops the guard; on failure this is the last reference and tears the object down.
    player->Release();
  } else {
    player->AddRef();
    player->Release();
  }
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace orvik::player
