// --info's MPEG audio lines: where the frames start, the first frame's header and the Xing or VBRI
// header, read exactly as the player's MP3 route reads them (the VBR header at the first frame the
// stream locator finds, behind any number of ID3v2 tags). No public interface of the component
// carries these, so this is the one part of orvik-play built on the component's private analysis
// library (analysis/); everything else uses only the public headers and the host library.
// Any thread; reads the file only.
#pragma once

#include <string>

namespace orvik::play {

struct MpegStreamInfo {
  bool id3_present = false;         // at least one ID3v2 tag in front of the frames
  unsigned long id3_last_size = 0;  // total size of the last of them, header included
  bool fixed_size_tag = false;      // that tag is the fixed 65535-byte v2.3.0 one
  bool riff_rmp3 = false;           // the frames are wrapped in RIFF "RMP3"
  bool riff_other = false;          // ... in another RIFF form
  bool no_sync_at_start = false;    // the data after the tags does not start with a frame
  unsigned long first_frame_offset = 0;
  bool header_decoded = false;  // the fields below are set
  std::string format;           // "MPEG-1 Layer III"
  int sample_rate = 0;
  int channels = 0;
  std::string channel_mode;  // "joint stereo", ...
  int bitrate_kbps = 0;      // 0 for free format
  std::string vbr_kind;      // "Xing", "VBRI", or empty when there is none
  int vbr_duration_s = 0;
  int vbr_average_kbps = 0;
};

// False when the file cannot be opened or holds no MPEG audio frame sync.
bool ReadMpegStreamInfo(const std::string& path, MpegStreamInfo* info);

}  // namespace orvik::play
