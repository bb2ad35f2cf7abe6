/*
 * Opens a file through the player, gathers what can be learned about it and renders the result as
 * plain text or JSON. InspectFile has to run first, since it fills the FileInfo that InfoText and
 * InfoJson then format without going back to the player or the disk. Whether the open succeeded
 * decides if anything else is collected, and the encoding on the opened route decides if the MPEG
 * analysis runs. Both outputs take the codec name from CodecName, so they agree on it.
 */
#include "tools/orvik-play/file_info.h"

#include <sys/stat.h>

#include <cstdio>

#include "orvik/identifiers.h"
#include "orvik/properties.h"
#include "tools/orvik-play/error_text.h"
#include "tools/orvik-play/json_text.h"
#include "tools/orvik-play/playlist.h"

namespace orvik::play {
namespace {

using orvik::host::StreamEncoding;
using orvik::host::StreamFormat;

// The result is cut at 255 characters, because snprintf stops at the buffer's end. Text of open
// length, such as a path, a title or a codec name, is therefore joined with + instead. The
// arguments pass through C varargs, so each must match its conversion in type, and a std::string
// needs c_str().
std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string Channels(LONG channels) {
  return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// The codec as the route's own media type names it, for a file TagLib does not know.
std::string EncodingName(StreamEncoding encoding) {
  switch (encoding) {
    case StreamEncoding::kPcm:
      return "PCM";
    case StreamEncoding::kFloat:
      return "IEEE float";
    case StreamEncoding::kMpegAudio:
      return "MPEG audio";
    case StreamEncoding::kWindowsMediaAudio:
      return "Windows Media Audio";
    // An empty name means unknown. CodecName passes it on, and the callers turn it into "not
    // identified" or a JSON null.
    default:
      return "";
  }
}

// The codec line's name: the frame header's for MPEG audio (what the player reads), else TagLib's,
// else what the route's media type says.
std::string CodecName(const FileInfo& info) {
  // The mpeg flag alone is not enough: it says that the analysis succeeded, while the format is
  // used only if a frame header was decoded as well. Without one, the name falls through to
  // TagLib's.
  if (info.mpeg && info.mpeg_stream.header_decoded) return info.mpeg_stream.format;
  if (!info.media.codec.empty()) return info.media.codec;
  return EncodingName(info.route.stream.encoding);
}

std::string AudioFormatText(const StreamFormat& format) {
  std::string text = std::to_string(format.sample_rate) + " Hz, " + Channels(format.channels);
  // A bit depth of 0 drops the word "float" along with the number. A 32-bit float format at 48000
  // Hz in stereo reads "48000 Hz, 2 channels, 32 bits float".
  if (format.bits_per_sample > 0) {
    text += ", " + std::to_string(format.bits_per_sample) + " bits";
    if (format.encoding == StreamEncoding::kFloat) text += " float";
  }
  return text;
}

// Appends to the text already built for the file. InfoText calls it only when mpeg is set, as the
// fields mean nothing otherwise.
void MpegLines(const MpegStreamInfo& m, std::string* text) {
  if (m.id3_present) {
    *text += Format("  ID3v2 tag: %lu bytes%s\n", m.id3_last_size,
                    m.fixed_size_tag ? " (the fixed 65535-byte v2.3.0 tag)" : "");
  } else {
    *text += "  ID3v2 tag: none\n";
  }
  if (m.riff_rmp3) *text += "  RIFF wrapping: RMP3\n";
  if (m.riff_other) *text += "  RIFF wrapping: another RIFF form\n";
  if (m.no_sync_at_start) *text += "  note: the data after the tags does not start with a frame\n";
  *text += Format("  first frame: offset %lu\n", m.first_frame_offset);
  // A bit rate of 0 or less is worded as "free format" here, while FileJson writes the number as
  // it stands.
  if (m.header_decoded) {
    *text += "  frame header: " + m.format + ", " + std::to_string(m.sample_rate) + " Hz, " + Channels(m.channels) +
             " (" + m.channel_mode + "), " +
             (m.bitrate_kbps > 0 ? std::to_string(m.bitrate_kbps) + " kbit/s" : std::string("free format")) + "\n";
  } else {
    *text += "  frame header: does not decode\n";
  }
  if (m.vbr_kind.empty()) {
    *text += "  VBR header: none\n";
  } else {
    *text += Format("  VBR header: %s, duration %d s, average %d kbit/s\n", m.vbr_kind.c_str(), m.vbr_duration_s,
                    m.vbr_average_kbps);
  }
}

// JsonObject holds text, not a tree, so the nested object must be complete before its Text() is
// attached to the parent.
void AddAudioFormat(JsonObject* object, const char* key, const StreamFormat& format) {
  JsonObject audio;
  audio.AddNumber("sample_rate", format.sample_rate);
  audio.AddNumber("channels", format.channels);
  if (format.bits_per_sample > 0) audio.AddNumber("bits_per_sample", format.bits_per_sample);
  audio.AddBool("float", format.encoding == StreamEncoding::kFloat);
  object->AddRaw(key, audio.Text());
}

// An unplayable file gets only its path, the playable flag and the error, since nothing else was
// filled in. For a playable one, the duration, container and codec keys are present even when
// unknown, as null, whereas bit depth, bit rate, audio and mpeg are left out.
std::string FileJson(const FileInfo& info) {
  JsonObject object;
  object.AddString("file", info.path);
  object.AddBool("playable", info.playable);
  if (!info.playable) {
    object.AddString("error", info.error);
    return object.Text();
  }
  object.AddNumber("size_bytes", info.size_bytes);
  if (info.duration_ms >= 0) {
    object.AddNumber("duration_ms", info.duration_ms);
  } else {
    object.AddNull("duration_ms");
  }
  if (info.media.recognised) {
    object.AddString("container", info.media.container);
  } else {
    object.AddNull("container");
  }
  const std::string codec = CodecName(info);
  if (!codec.empty()) {
    object.AddString("codec", codec);
  } else {
    object.AddNull("codec");
  }
  if (info.media.bits_per_sample > 0) object.AddNumber("bits_per_sample", info.media.bits_per_sample);
  if (info.media.bitrate_kbps > 0) object.AddNumber("bit_rate_kbps", info.media.bitrate_kbps);
  if (info.route_read) AddAudioFormat(&object, "audio", info.route.output);
  JsonObject tags;
  if (!info.media.tags.title.empty()) tags.AddString("title", info.media.tags.title);
  if (!info.media.tags.artist.empty()) tags.AddString("artist", info.media.tags.artist);
  if (!info.media.tags.album.empty()) tags.AddString("album", info.media.tags.album);
  // Added even when no tag was found, so a playable file has a "tags" object, if only an empty
  // one.
  object.AddRaw("tags", tags.Text());
  if (info.mpeg) {
    const MpegStreamInfo& m = info.mpeg_stream;
    JsonObject mpeg;
    // No tag is reported as 0 bytes, so the key stays in place.
    mpeg.AddNumber("id3v2_tag_bytes", m.id3_present ? static_cast<long long>(m.id3_last_size) : 0);
    mpeg.AddNumber("first_frame_offset", static_cast<long long>(m.first_frame_offset));
    if (m.header_decoded) {
      mpeg.AddString("format", m.format);
      mpeg.AddNumber("sample_rate", m.sample_rate);
      mpeg.AddNumber("channels", m.channels);
      mpeg.AddString("channel_mode", m.channel_mode);
      mpeg.AddNumber("bit_rate_kbps", m.bitrate_kbps);
    }
    if (m.vbr_kind.empty()) {
      mpeg.AddNull("vbr_header");
    } else {
      JsonObject vbr;
      vbr.AddString("kind", m.vbr_kind);
      vbr.AddNumber("duration_s", m.vbr_duration_s);
      vbr.AddNumber("average_kbps", m.vbr_average_kbps);
      mpeg.AddRaw("vbr_header", vbr.Text());
    }
    object.AddRaw("mpeg", mpeg.Text());
  }
  return object.Text();
}

}  // namespace

FileInfo InspectFile(IOrvikDsPlayer* player, const std::string& path) {
  FileInfo info;
  info.path = path;
  // The player, stat, TagLib and the MPEG analysis all get the absolute path; info.path keeps the
  // name as given, for display.
  const std::string absolute = AbsolutePath(path);
  orvik::host::SourceSettings source;
  source.path = absolute;
  orvik::host::DestinationSettings destination;
  destination.output_kind = DSPLAYER_OUTPUT_KIND_NATIVE;
  const HRESULT hr = orvik::host::OpenFile(player, source, destination);
  // Returning here leaves playable false and the remaining fields at their defaults, which is how
  // the formatters tell a refused file.
  if (FAILED(hr)) {
    info.error = OpenFailureMessage(hr, absolute);
    return info;
  }
  info.playable = true;
  struct stat st;
  if (::stat(absolute.c_str(), &st) == 0) info.size_bytes = static_cast<long long>(st.st_size);
  ComPtr<IDsPlayerControl> control;
  LONGLONG duration = 0;
  // A failed call or a negative value leaves duration_ms at -1, which is shown as unknown. A
  // duration of 0 counts as known.
  if (SUCCEEDED(player->QueryInterface(IID_IDsPlayerControl, control.put_void())) &&
      SUCCEEDED(control->GetDuration(&duration)) && duration >= 0) {
    info.duration_ms = duration;
  }
  // Must follow OpenFile, as it describes the route that the open built. Failure does not make the
  // file unplayable: it drops the audio format and skips the MPEG analysis below.
  info.route_read = SUCCEEDED(orvik::host::DescribeOpenedRoute(player, &info.route));
  info.media = DescribeMedia(absolute);
  if (info.route_read && info.route.stream.encoding == StreamEncoding::kMpegAudio) {
    info.mpeg = ReadMpegStreamInfo(absolute, &info.mpeg_stream);
  }
  return info;
}

std::string InfoText(const FileInfo& info) {
  std::string text = info.path + ":\n";
  if (info.size_bytes >= 0) text += Format("  size: %lld bytes\n", info.size_bytes);
  if (info.duration_ms >= 0) {
    // The remainder is padded to three digits because it is a decimal fraction: 185042 ms gives
    // 185 and 42, printed as "185.042 s". Unpadded, it would read as 185.42.
    text += Format("  duration: %lld.%03lld s\n", static_cast<long long>(info.duration_ms / 1000),
                   static_cast<long long>(info.duration_ms % 1000));
  } else {
    text += "  duration: unknown\n";
  }
  text += "  container: " + (info.media.recognised ? info.media.container : std::string("not identified")) + "\n";
  std::string codec = CodecName(info);
  // The fallback is set before the suffixes are added, so an unnamed codec with a known bit rate
  // reads "not identified, 128 kbit/s".
  if (codec.empty()) codec = "not identified";
  if (info.media.bits_per_sample > 0) codec += ", " + std::to_string(info.media.bits_per_sample) + " bits";
  if (info.media.bitrate_kbps > 0) codec += ", " + std::to_string(info.media.bitrate_kbps) + " kbit/s";
  text += "  codec: " + codec + "\n";
  if (info.route_read) text += "  audio: " + AudioFormatText(info.route.output) + "\n";
  if (!info.media.tags.title.empty()) text += "  title: " + info.media.tags.title + "\n";
  if (!info.media.tags.artist.empty()) text += "  artist: " + info.media.tags.artist + "\n";
  if (!info.media.tags.album.empty()) text += "  album: " + info.media.tags.album + "\n";
  if (info.mpeg) MpegLines(info.mpeg_stream, &text);
  return text;
}

std::string InfoJson(const std::vector<FileInfo>& files) {
  std::string text = "[";
  // The separator goes in front of each object, with a comma from the second one on, so no comma
  // trails the last. An empty list gives "[]".
  for (size_t i = 0; i < files.size(); ++i) text += (i ? ",\n " : "\n ") + FileJson(files[i]);
  return text + (files.empty() ? "]\n" : "\n]\n");
}

}  // namespace orvik::play
