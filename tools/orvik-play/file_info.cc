#include "tools/orvik-play/file_info.h"

#include <sys/stat.h>

#include <cstdio>

#include "analysis/mp3_file_probe.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/vbr_header_info.h"
#include "analysis/wave_header_reader.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/files.h"
#include "orvik/platform/win32/paths.h"
#include "tools/orvik-play/error_text.h"

namespace orvik::play {
namespace {

std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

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

void DescribeWave(const WaveHeaderRecord& r, std::string* text) {
  const char* tag = r.wFormatTag == WAVE_FORMAT_PCM          ? "PCM"
                    : r.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? "extensible"
                                                             : "?";
  *text += Format("  WAVE format: %s (tag 0x%04X), %u Hz, %u channels, %u bits, %u bytes/s, block %u\n", tag,
                  r.wFormatTag, static_cast<unsigned>(r.nSamplesPerSec), r.nChannels, r.wBitsPerSample,
                  static_cast<unsigned>(r.nAvgBytesPerSec), r.nBlockAlign);
  const double seconds = r.nAvgBytesPerSec ? static_cast<double>(r.dwDataSize) / r.nAvgBytesPerSec : 0.0;
  *text += Format("  data: %u bytes (%.3f s)\n", static_cast<unsigned>(r.dwDataSize), seconds);
}

void DescribeMpeg(HANDLE file, const std::wstring& wide_path, std::string* text) {
  Mp3FileProbe probe;
  if (FAILED(probe.Probe(file))) {
    *text += "  not a WAVE file, and no MPEG audio frame found\n";
    return;
  }
  if (probe.m_bId3Present) {
    *text += Format("  ID3v2 tag: %u bytes%s\n", static_cast<unsigned>(probe.m_ulId3TagSize),
                    probe.m_bFixedSizeTag ? " (the fixed 65535-byte v2.3.0 tag)" : "");
  } else {
    *text += "  ID3v2 tag: none\n";
  }
  if (probe.m_bRmp3) *text += "  RIFF wrapping: RMP3\n";
  if (probe.m_bOtherRiff) *text += "  RIFF wrapping: another RIFF form\n";
  if (probe.m_bNoSyncAtStart) *text += "  note: the data after the tags does not start with a frame\n";
  *text += Format("  first frame: offset %u\n", static_cast<unsigned>(probe.m_ulFirstFrameOffset));

  BYTE bytes[4] = {};
  MpegAudioHeader header;
  if (SUCCEEDED(probe.ReadAt(file, probe.m_ulFirstFrameOffset, sizeof bytes, bytes)) &&
      SUCCEEDED(header.Decode(bytes, sizeof bytes))) {
    *text += Format("  format: %s, %d Hz, %d channels (%s)\n", MpegFormatName(header).c_str(),
                    static_cast<int>(header.m_lSampleRate), static_cast<int>(header.m_lChannels),
                    ChannelModeName(header.m_lChannelModeCode));
    if (header.m_lBitRate > 0) {
      *text += Format("  bit rate: %d kbit/s\n", static_cast<int>(header.m_lBitRate / 1000));
    } else {
      *text += "  bit rate: free format\n";
    }
  } else {
    *text += "  format: the first frame header does not decode\n";
  }

  VbrHeaderInfo vbr;
  vbr.Read(wide_path.c_str(), probe.m_bId3Present, probe.m_ulId3TagSize);
  if (vbr.m_bHeaderFound) {
    const char* kind = vbr.m_lHeaderKind == VBRHDR_XING ? "Xing" : vbr.m_lHeaderKind == VBRHDR_VBRI ? "VBRI" : "?";
    *text += Format("  VBR header: %s, duration %d s, average %d kbit/s\n", kind, static_cast<int>(vbr.m_lDurationSec),
                    static_cast<int>(vbr.m_lBitRate / 1000));
  } else {
    *text += "  VBR header: none\n";
  }
}

}  // namespace

bool DescribeFile(const std::string& path, std::string* text, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "is a directory, not a file";
    return false;
  }
  const std::wstring wide = orvik::platform::Utf8ToWide(path);
  FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const HRESULT hr = HRESULT_FROM_WIN32(code);
    *error = std::string(code == ERROR_ACCESS_DENIED ? "access denied" : "file not found") + " (" + CodeText(hr) + ")";
    return false;
  }
  text->clear();
  *text += Format("  size: %lld bytes\n", static_cast<long long>(st.st_size));
  WaveHeaderRecord record = {};
  WaveHeaderReader reader;
  if (reader.Parse(file.get(), &record)) {
    DescribeWave(record, text);
    return true;
  }
  DescribeMpeg(file.get(), wide, text);
  return true;
}

}  // namespace orvik::play
