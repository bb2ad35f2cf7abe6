// The component's own analysis, used as the MP3 route uses it (graph/mp3_route.cc): the stream
// locator over an open handle, the frame header at the first frame, the VBR reader pointed at that
// frame.
#include "tools/orvik-play/mpeg_stream_info.h"

#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/vbr_header_info.h"
#include "orvik/platform/win32/files.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::play {
namespace {

const char* ChannelModeName(LONG code) {
  switch (code) {
    case 1:
      return "single channel";
    case 2:
      return "stereo";
    case 3:
      return "dual channel";
    case 4:
      return "joint stereo";
    default:
      return "unknown mode";
  }
}

std::string MpegFormatName(const MpegAudioHeader& header) {
  const bool mpeg1 = header.m_byId == 1;
  const bool mpeg25 = !mpeg1 && header.m_byVersionNibble == 0xE0;
  const char* layer = header.m_byLayer == 1 ? "Layer III" : header.m_byLayer == 2 ? "Layer II" : "Layer I";
  return std::string(mpeg1 ? "MPEG-1" : mpeg25 ? "MPEG-2.5" : "MPEG-2") + " " + layer;
}

}  // namespace

bool ReadMpegStreamInfo(const std::string& path, MpegStreamInfo* info) {
  *info = MpegStreamInfo();
  const std::wstring wide = orvik::platform::Utf8ToWide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  Mp3FileProbe probe;
  if (FAILED(probe.Probe(file))) {
    CloseHandle(file);
    return false;
  }
  info->id3_present = probe.m_bId3Present != FALSE;
  info->id3_last_size = probe.m_ulId3TagSize;
  info->fixed_size_tag = probe.m_bFixedSizeTag != FALSE;
  info->riff_rmp3 = probe.m_bRmp3 != FALSE;
  info->riff_other = probe.m_bOtherRiff != FALSE;
  info->no_sync_at_start = probe.m_bNoSyncAtStart != FALSE;
  info->first_frame_offset = probe.m_ulFirstFrameOffset;

  BYTE bytes[4] = {};
  MpegAudioHeader header;
  if (SUCCEEDED(probe.ReadAt(file, probe.m_ulFirstFrameOffset, sizeof bytes, bytes)) &&
      SUCCEEDED(header.Decode(bytes, sizeof bytes))) {
    info->header_decoded = true;
    info->format = MpegFormatName(header);
    info->sample_rate = static_cast<int>(header.m_lSampleRate);
    info->channels = static_cast<int>(header.m_lChannels);
    info->channel_mode = ChannelModeName(header.m_lChannelModeCode);
    info->bitrate_kbps = static_cast<int>(header.m_lBitRate / 1000);
  }
  CloseHandle(file);

  // As the MP3 route does: with several ID3v2 tags in a row the tag size is only the last tag's,
  // so the reader is pointed at the first frame itself.
  VbrHeaderInfo vbr;
  vbr.Read(wide.c_str(), probe.m_ulFirstFrameOffset != 0 ? TRUE : FALSE, probe.m_ulFirstFrameOffset);
  if (vbr.m_bHeaderFound) {
    info->vbr_kind = vbr.m_lHeaderKind == VBRHDR_XING ? "Xing" : vbr.m_lHeaderKind == VBRHDR_VBRI ? "VBRI" : "unknown";
    info->vbr_duration_s = static_cast<int>(vbr.m_lDurationSec);
    info->vbr_average_kbps = static_cast<int>(vbr.m_lBitRate / 1000);
  }
  return true;
}

}  // namespace orvik::play
