// The "Output" pin of a byte-stream source: IAsyncReader over the bytes [offset, offset + length)
// of a file, read through the platform's file API (so drive-form paths work). The pin offers
// MEDIATYPE_Stream with the subtype its owner sets; positions on the pin count from the start of
// the range, and nothing outside the range is ever read. Requests are served synchronously and
// queued for WaitForNext.
//
// Threads: Open, SetRange and Close on the graph's thread under the owner's filter lock; reads
// and the IAsyncReader calls from any thread (the parser's streaming thread), serialised on the
// file by `io_lock_`; the request queue is guarded by `queue_lock_`.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "orvik/platform/media/filter_base_classes.h"
#include "orvik/platform/win32/files.h"  // FILE_SHARE_* for Open

namespace orvik::media {

class AsyncFileReader final : public BasePin, public IAsyncReader {
 public:
  explicit AsyncFileReader(BaseFilter* filter);
  ~AsyncFileReader() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }

  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT GetMediaType(int index, MediaType* mt) override;

  // Opens `path` for reading with the given sharing; the range is then the whole file and the
  // subtype GUID_NULL. Fails with the file API's error.
  HRESULT Open(LPCOLESTR path, DWORD share_mode);
  // Narrows the pin to [offset, offset + length) of the file (cut to the file's end) and sets
  // the subtype it offers.
  void SetRange(LONGLONG offset, LONGLONG length, const GUID& subtype);
  void Close();
  // For the owner's IFileSourceFilter::GetCurFile: a task-memory copy of the path given to Open,
  // and the pin's media type into `pmt` when given.
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt);
  bool is_open();
  LONGLONG file_size();

  // Reads range bytes [pos, pos + length): S_OK when all came, S_FALSE when the range ended first.
  HRESULT ReadAt(LONGLONG pos, LONG length, BYTE* out, LONG* got);

  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  struct Done {
    IMediaSample* sample;  // holds a reference until handed out or flushed
    DWORD_PTR user;
    HRESULT hr;
  };
  // Reads the span a sample's times give (byte positions in units of kUnitsPerSecond).
  HRESULT ReadSample(IMediaSample* sample);

  std::mutex io_lock_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  LONGLONG file_size_ = 0;
  LONGLONG offset_ = 0, length_ = 0;
  LONGLONG pos_ = -1;  // file pointer after the last read, -1 unknown
  GUID subtype_ = GUID_NULL;
  std::mutex queue_lock_;
  bool flushing_ = false;
  std::deque<Done> done_;
};

}  // namespace orvik::media
