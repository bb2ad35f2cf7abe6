// Samples and the pooled allocator that hands them out. A sample returns to its pool when its last
// reference goes; each outstanding sample keeps the allocator alive. GetBuffer blocks until a
// sample is free, and Decommit wakes it (VFW_E_NOT_COMMITTED). Thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "orvik/platform/media/com_object.h"
#include "orvik/platform/media/samples.h"

namespace orvik::media {

class MemAllocator;

// A buffer of the pool. Its memory is owned by the allocator.
class MediaSample final : public IMediaSample {
 public:
  MediaSample(MemAllocator* owner, BYTE* buffer, LONG size) : owner_(owner), buffer_(buffer), size_(size) {}
  ~MediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override { return size_; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL b) override {
    sync_ = b != 0;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL b) override {
    preroll_ = b != 0;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL b) override {
    discontinuity_ = b != 0;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 private:
  friend class MemAllocator;
  void ResetProperties();

  MemAllocator* owner_;  // not a reference: the allocator holds one on itself per lent sample
  BYTE* buffer_;
  LONG size_;
  std::atomic<ULONG> refs_{0};
  LONG actual_ = 0;
  bool time_valid_ = false, stop_valid_ = false, media_time_valid_ = false;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  LONGLONG media_start_ = 0, media_stop_ = 0;
  AM_MEDIA_TYPE* media_type_ = nullptr;  // task memory, set for a format change
};

class MemAllocator final : public MediaObject, public IMemAllocator {
 public:
  // Upper bounds on what SetProperties accepts, so a bad request cannot exhaust memory.
  static constexpr LONG kMaxBuffers = 1024;
  static constexpr LONG kMaxBufferSize = 64 * 1024 * 1024;

  static ComPtr<MemAllocator> Create();

  ORVIK_MEDIA_IUNKNOWN
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  friend class MediaSample;
  MemAllocator() = default;
  ~MemAllocator() override;
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv);
  void ReturnSample(MediaSample* sample);

  std::mutex lock_;
  std::condition_variable free_cv_;
  ALLOCATOR_PROPERTIES props_{0, 0, 1, 0};
  bool committed_ = false;
  bool props_set_ = false;
  LONG outstanding_ = 0;
  std::unique_ptr<BYTE[]> memory_;
  std::vector<std::unique_ptr<MediaSample>> samples_;
  std::vector<MediaSample*> free_;
};

}  // namespace orvik::media
