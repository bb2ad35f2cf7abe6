// Pull-model parser base.
#include "orvik/platform/media/pull_parser.h"

#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/status.h"

namespace orvik::media {

// Base for parsers that read their input through IAsyncReader instead of being sent samples. The
// input pin lets the parser judge the stream subtype, then takes the reader from its peer and
// offers it to the parser. Pin 0 is the input and the outputs follow it.
PullInputPin::PullInputPin(PullParser* parser, std::wstring name)
    : BasePin(parser, std::move(name), PINDIR_INPUT), parser_(parser) {}

HRESULT PullInputPin::CheckMediaType(const MediaType& mt) {
  if (mt.get().majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  return parser_->AcceptsSubtype(mt.get().subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PullInputPin::CompleteConnect(IPin* peer) {
  ComPtr<IAsyncReader> reader;
  if (FAILED(peer->QueryInterface(IID_IAsyncReader, reader.put_void()))) return VFW_E_NO_TRANSPORT;
  HRESULT hr = parser_->OnReaderConnected(reader.get());
  if (FAILED(hr)) return hr;
  // Kept only once the parser has accepted it, so a refused connection leaves reader_ as it was.
  reader_ = std::move(reader);
  return S_OK;
}

void PullInputPin::BreakConnect() {
  // The parser is told while reader_ still holds its reference.
  parser_->OnReaderDisconnected();
  reader_.reset();
}

PullParser::PullParser(REFCLSID clsid, std::wstring input_name)
    : BaseFilter(clsid), input_(this, std::move(input_name)) {}

PullParser::~PullParser() = default;

int PullParser::PinCount() {
  return 1 + static_cast<int>(outputs_.size());
}

BasePin* PullParser::GetPin(int index) {
  if (index == 0) return &input_;
  if (index > 0 && index <= static_cast<int>(outputs_.size())) return outputs_[index - 1].get();
  return nullptr;
}

// Disconnects both ends and moves the pins to retired_outputs_ instead of destroying them, so
// plain pointers handed out by GetPin do not dangle.
void PullParser::RetireOutputs() {
  for (auto& pin : outputs_) {
    if (IPin* peer = pin->peer()) peer->Disconnect();
    pin->Disconnect();
    retired_outputs_.push_back(std::move(pin));
  }
  outputs_.clear();
}

}  // namespace orvik::media
