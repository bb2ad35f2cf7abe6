// The .aa3 parser filter: "Input" pulls the file through IAsyncReader; once connected it reads the
// headers (Aa3Demuxer) and offers "Output", a streaming pin that pushes the audio stream's packets
// with the BrellFrames media type (orvik/modules/brell_media_type.h). A file that is not a
// playable .aa3 file refuses the connection with the reason.
//
// Threads: connection on the graph's thread under the filter lock; packets are read on the output
// pin's streaming thread, the only user of the demuxer while the filter is active.
#pragma once

#include <memory>

#include "aa3_demuxer.h"
#include "orvik/modules/module_ids.h"
#include "orvik/platform/media/pull_parser.h"

namespace orvik::modules {

class BrellParser : public media::PullParser, public media::StreamSource {
 public:
  BrellParser();

  bool AcceptsSubtype(REFGUID subtype) override;
  HRESULT OnReaderConnected(IAsyncReader* reader) override;
  void OnReaderDisconnected() override;

  HRESULT StartStreaming(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  REFERENCE_TIME Duration() override { return demuxer_.duration(); }

 protected:
  ~BrellParser() override;

 private:
  void RetireOutputs();
  // Output pins of earlier connections, kept while the filter lives (see OnReaderDisconnected).
  std::vector<std::unique_ptr<media::BasePin>> retired_outputs_;
  Aa3Demuxer demuxer_;
  REFERENCE_TIME segment_start_ = 0;
  REFERENCE_TIME segment_stop_ = -1;
  double rate_ = 1.0;
  REFERENCE_TIME last_stop_ = 0;
  std::vector<uint8_t> packet_;
};

}  // namespace orvik::modules
