// The MP3 source: IFileSourceFilter::Load opens an MP3 file, finds its MPEG audio stream (see
// mp3_stream_range.h) and offers it on "Output" as an MPEG audio byte stream (MEDIATYPE_Stream,
// MEDIASUBTYPE_MPEG1Audio) that a parser pulls through IAsyncReader. Positions on the pin count
// from the first frame; the tags around the stream are never seen downstream.
//
// Threads: Load and the connection calls on the graph's thread under the filter lock; reads from
// any thread (the parser's streaming thread), serialised on the file by the reader pin.
#pragma once

#include <atomic>

#include "mp3_stream_range.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/async_file_reader.h"
#include "orvik/platform/media/filter_base_classes.h"

namespace orvik::modules {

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
  // Opens `path` and narrows the pin to its MPEG audio stream.
  HRESULT Open(LPCOLESTR path);

  media::AsyncFileReader pin_;
  // Set under the filter lock once the pin is ready; read without it by pin enumeration, which a
  // graph may run from another thread (a state change) while a route is still loading the file.
  std::atomic<bool> loaded_{false};
};

}  // namespace orvik::modules
