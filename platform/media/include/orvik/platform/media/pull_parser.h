// Base of parsers that pull a byte stream through IAsyncReader (from the file source) and push
// samples downstream from streaming output pins. The input pin accepts MEDIATYPE_Stream of the
// subtypes the derived parser names; on connection the parser reads the stream's headers and
// creates its output pins, and a stream it cannot parse fails the connection with its reason.
//
// Threads: connection calls on the graph's thread under the filter lock; the reader is then used
// by the streaming threads (IAsyncReader::SyncRead is thread-safe).
#pragma once

#include <memory>
#include <vector>

#include "orvik/platform/media/source_filter.h"

namespace orvik::media {

class PullParser;

class PullInputPin final : public BasePin {
 public:
  PullInputPin(PullParser* parser, std::wstring name);

  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP EndOfStream() override { return S_OK; }

  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

  IAsyncReader* reader() const { return reader_.get(); }

 private:
  PullParser* parser_;  // owner; not a reference
  ComPtr<IAsyncReader> reader_;
};

class PullParser : public BaseFilter {
 public:
  PullParser(REFCLSID clsid, std::wstring input_name);

  int PinCount() override;
  BasePin* GetPin(int index) override;

  // Input subtypes of MEDIATYPE_Stream this parser reads (GUID_NULL in the list: any subtype).
  virtual bool AcceptsSubtype(REFGUID subtype) = 0;
  // Reads the headers and creates the output pins; a failure (VFW_E_INVALID_FILE_FORMAT, …)
  // refuses the connection.
  virtual HRESULT OnReaderConnected(IAsyncReader* reader) = 0;
  // The input went away: drop the output pins (they are disconnected first by the graph).
  virtual void OnReaderDisconnected() = 0;

 protected:
  ~PullParser() override;
  // For OnReaderDisconnected: disconnects the output pins and moves them to retired_outputs_.
  void RetireOutputs();
  // Output pins, owned; index 1.. in GetPin.
  std::vector<std::unique_ptr<BasePin>> outputs_;
  // Pins of an earlier connection: no longer enumerated, but kept until the filter goes, since a
  // host may still hold a reference to one (pins share the filter's reference count).
  std::vector<std::unique_ptr<BasePin>> retired_outputs_;

 private:
  PullInputPin input_;
};

}  // namespace orvik::media
