// ComPtr<T>: the one owning smart pointer for COM references. Each member says its reference
// effect. Not thread-safe for concurrent use of one ComPtr; the object it points to may be.
#pragma once

#include <utility>

#include "orvik/platform/com/unknown.h"

namespace orvik {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Adds a reference.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Adds a reference.
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // Takes the other's reference; no count change.
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  // Adds the new reference before releasing the old one, so self-assignment is safe.
  ComPtr& operator=(const ComPtr& other) {
    if (other.p_) other.p_->AddRef();
    T* old = std::exchange(p_, other.p_);
    if (old) old->Release();
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Adds a reference to p and releases the old pointer.
  void assign(T* p) {
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // Takes ownership of a reference the caller already holds; no count change.
  void attach(T* p) {
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // Hands the reference to the caller; no count change.
  [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }
  // Releases the reference.
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  // Does not add a reference.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Releases the current reference, then hands out the address for an out parameter.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // Queries the object for another interface; the result holds a new reference.
  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out->put_void());
  }

  // Copies the reference to an out parameter (adds a reference).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

template <typename T, typename U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.get() == b.get();
}

}  // namespace orvik
