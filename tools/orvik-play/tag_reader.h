// What a file says about itself, read with TagLib: its title, artist and album (ID3v1 and ID3v2 in
// MP3, Vorbis comments in Ogg and FLAC, MP4 and ASF tags, RIFF INFO), and for --info the container,
// the codec and the bit rate. TagLib reads the file on its own; nothing here goes through the
// component or FFmpeg, so playing an MP3 still maps no FFmpeg library. Any thread; calls are
// independent.
#pragma once

#include <string>

namespace orvik::play {

struct FileTags {
  std::string title;  // UTF-8; empty when the file has none
  std::string artist;
  std::string album;
  bool empty() const { return title.empty() && artist.empty() && album.empty(); }
};

struct MediaDescription {
  bool recognised = false;  // TagLib knows the format; the fields below are empty otherwise
  std::string container;    // "WAVE", "FLAC", "Ogg", "MP4", "ASF", "AIFF", "MPEG audio", ...
  std::string codec;        // "PCM", "FLAC", "Vorbis", "AAC", "Windows Media Audio 2", ...
  int bits_per_sample = 0;  // 0 when the codec has none
  int bitrate_kbps = 0;     // 0 when unknown
  FileTags tags;
};

// The tags of the file at `path` (absolute or relative); empty when it has none or TagLib cannot
// read it.
FileTags ReadTags(const std::string& path);

// The container, codec and tags of the file at `path`.
MediaDescription DescribeMedia(const std::string& path);

// The tags for the "playing" line: "\"Title\" by Artist, from \"Album\"", leaving out what is
// missing; empty when all three are.
std::string TagsForHeading(const FileTags& tags);

}  // namespace orvik::play
