// The MP3 source: IFileSourceFilter::Load opens an MP3 file, finds its MPEG audio stream (see
// mp3_stream_range.h) and offers it on "Output" as an MPEG audio byte stream (MEDIATYPE_Stream,
// MEDIASUBTYPE_MPEG1Audio) that a parser pulls through IAsyncReader. Positions on the pin count
// from the first frame; the tags around the stream are never seen downstream.
//
// Threads: Load and the connection calls on the graph's thread under the filter lock; reads from
// any thread (the parser's streaming thread), serialised on the file by `io_lock_`.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "mp3_stream_range.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/base_filter.h"

namespace orvik::modules {

class AfsReaderPin final : public media::BasePin, public IAsyncReader {
 public:
  explicit AfsReaderPin(media::BaseFilter* filter);
  ~AfsReaderPin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }

  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT CheckMediaType(const media::MediaType& mt) override;
  HRESULT GetMediaType(int index, media::MediaType* mt) override;

  // Opens `path` and locates its stream. Graph thread, filter lock held.
  HRESULT Open(LPCOLESTR path);

  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  const Mp3StreamRange& range() const { return range_; }

 private:
  class FileBytes;
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };
  // Reads stream bytes [pos, pos + length): S_OK when all came, S_FALSE when the stream ended.
  HRESULT ReadStream(LONGLONG pos, LONG length, BYTE* out, LONG* got);
  HRESULT ReadSample(IMediaSample* sample);

  std::mutex io_lock_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  Mp3StreamRange range_;
  std::mutex queue_lock_;
  bool flushing_ = false;
  std::deque<Done> done_;
};

class AfsSource : public media::BaseFilter, public IFileSourceFilter {
 public:
  AfsSource();

  ORVIK_MEDIA_IUNKNOWN

  int PinCount() override { return loaded_ ? 1 : 0; }
  media::BasePin* GetPin(int index) override { return (loaded_ && index == 0) ? &pin_ : nullptr; }

  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

 protected:
  HRESULT QueryInterfaceImpl(REFIID riid, void** ppv) override;

 private:
  AfsReaderPin pin_;
  std::wstring path_;
  bool loaded_ = false;
};

}  // namespace orvik::modules
