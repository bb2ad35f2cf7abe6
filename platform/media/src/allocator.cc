// The pooled sample allocator.
#include "orvik/platform/media/allocator.h"

#include <cstring>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {

// Keeps a fixed set of samples carved from one block of memory and lends them out. Commit builds
// the pool and opens it, GetBuffer moves a sample from the free list to a caller, and the sample's
// last Release brings it back through ReturnSample, which wakes a waiter. Each sample on loan
// holds a reference on the allocator, so the memory stays valid for it even after Decommit.
// SetProperties must come before the first Commit, and lock_ guards the properties, the free list
// and the loan count.
MediaSample::~MediaSample() {
  if (media_type_) DeleteMediaType(media_type_);
}

void MediaSample::ResetProperties() {
  actual_ = 0;
  time_valid_ = stop_valid_ = media_time_valid_ = false;
  sync_ = preroll_ = discontinuity_ = false;
  if (media_type_) {
    DeleteMediaType(media_type_);
    media_type_ = nullptr;
  }
}

STDMETHODIMP MediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) return ReturnInterface(this, ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaSample::Release() {
  // The count is kept in a local because the sample must not be touched after ReturnSample:
  // another thread may already have taken it, or the allocator and the sample with it may be gone.
  ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) owner_->ReturnSample(this);
  return n;
}

STDMETHODIMP MediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = buffer_;
  return S_OK;
}

STDMETHODIMP MediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!time_valid_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = start_;
  // A start without a stop is still a success: a start of 500 gives an end of 501 with
  // VFW_S_NO_STOP_TIME.
  if (!stop_valid_) {
    *pTimeEnd = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = stop_;
  return S_OK;
}

STDMETHODIMP MediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // A null start clears both times, even when an end is passed; a null end clears only the stop.
  time_valid_ = pTimeStart != nullptr;
  stop_valid_ = time_valid_ && pTimeEnd != nullptr;
  if (pTimeStart) start_ = *pTimeStart;
  if (pTimeEnd) stop_ = *pTimeEnd;
  return S_OK;
}

STDMETHODIMP MediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

STDMETHODIMP MediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!media_type_) return S_FALSE;
  *ppMediaType = CreateMediaType(media_type_);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP MediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (media_type_) DeleteMediaType(media_type_);
  media_type_ = nullptr;
  if (!pMediaType) return S_OK;
  media_type_ = CreateMediaType(pMediaType);
  return media_type_ ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP MediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!media_time_valid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = media_start_;
  *pTimeEnd = media_stop_;
  return S_OK;
}

STDMETHODIMP MediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  media_time_valid_ = pTimeStart && pTimeEnd;
  if (media_time_valid_) {
    media_start_ = *pTimeStart;
    media_stop_ = *pTimeEnd;
  }
  return S_OK;
}

ComPtr<MemAllocator> MemAllocator::Create() {
  ComPtr<MemAllocator> a;
  a.attach(new MemAllocator());
  return a;
}

MemAllocator::~MemAllocator() = default;

HRESULT MemAllocator::QueryInterfaceImpl(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IMemAllocator) return ReturnInterface(static_cast<IMemAllocator*>(this), ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // Decommit does not wait for samples on loan, so being decommitted is not enough to allow a
  // change.
  if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
  LONG align = pRequest->cbAlign <= 0 ? 1 : pRequest->cbAlign;
  // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
  // and fails.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  if (pRequest->cBuffers > kMaxBuffers || pRequest->cbBuffer > kMaxBufferSize || pRequest->cbPrefix > 4096) {
    return E_INVALIDARG;
  }
  props_ = *pRequest;
  props_.cbAlign = align;
  props_set_ = true;
  *pActual = props_;
  return S_OK;
}

STDMETHODIMP MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *pProps = props_;
  return S_OK;
}

STDMETHODIMP MemAllocator::Commit() {
  std::lock_guard<std::mutex> g(lock_);
  if (!props_set_) return VFW_E_SIZENOTSET;
  // Commits are not counted, so a single Decommit closes the pool however often Commit was called.
  if (committed_) return S_OK;
  // The pool is built once per set of properties and kept across commits, so a
  // pause/stop/pause cycle does not reallocate.
  if (samples_.empty()) {
    size_t stride = static_cast<size_t>(props_.cbBuffer) + props_.cbPrefix;
    // Rounds each slot up to the alignment so that the next one starts aligned too: 1000 bytes
    // plus a prefix of 10 at alignment 16 takes 1024. It is the slot's start, prefix included,
    // that is aligned.
    stride = (stride + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    // The extra cbAlign bytes leave room to move the base up to a boundary.
    memory_.reset(new (std::nothrow) BYTE[stride * props_.cBuffers + props_.cbAlign]);
    if (!memory_) return E_OUTOFMEMORY;
    auto base = reinterpret_cast<uintptr_t>(memory_.get());
    base = (base + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      BYTE* p = reinterpret_cast<BYTE*>(base + stride * i) + props_.cbPrefix;
      samples_.push_back(std::make_unique<MediaSample>(this, p, props_.cbBuffer));
      free_.push_back(samples_.back().get());
    }
  }
  committed_ = true;
  return S_OK;
}

STDMETHODIMP MemAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> g(lock_);
    committed_ = false;
  }
  // Every waiter in GetBuffer must wake and find committed_ false, or it could block for good.
  free_cv_.notify_all();
  return S_OK;
}

STDMETHODIMP MemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_.empty()) break;
    if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    free_cv_.wait(g);
  }
  MediaSample* s = free_.back();
  free_.pop_back();
  ++outstanding_;
  // A returned sample rests at a count of zero, so the caller's reference is set rather than
  // added.
  s->refs_.store(1);
  s->ResetProperties();
  g.unlock();
  AddRefObject();  // released when the sample comes back
  *ppBuffer = s;
  return S_OK;
}

STDMETHODIMP MemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  // Samples come back through their own Release; this entry exists for the interface's sake.
  return pBuffer ? S_OK : E_POINTER;
}

void MemAllocator::ReturnSample(MediaSample* sample) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (sample->media_type_) {
      DeleteMediaType(sample->media_type_);
      sample->media_type_ = nullptr;
    }
    free_.push_back(sample);
    --outstanding_;
  }
  free_cv_.notify_one();
  // Must come last, outside the lock: this may drop the final reference and destroy the allocator
  // along with lock_ and free_cv_.
  ReleaseObject();
}

}  // namespace orvik::media
