// --info: what orvik-play can tell of a file without playing it. The file is opened through the
// component as a host would (native output, to the null output): its duration is the player's,
// the audio format is what the player's route hands the renderer, and a file the player refuses is
// reported with the player's error. TagLib names the container, the codec and the tags
// (tag_reader.h); for MPEG audio the stream locator, frame header and VBR lines come from the
// component's own analysis (mpeg_stream_info.h). Main thread: it uses the player it is given.
#pragma once

#include <string>
#include <vector>

#include "orvik/host.h"
#include "orvik/player_interfaces.h"
#include "tools/orvik-play/mpeg_stream_info.h"
#include "tools/orvik-play/tag_reader.h"

namespace orvik::play {

struct FileInfo {
  std::string path;       // as given
  bool playable = false;  // the player opened it; the fields below are set only then
  std::string error;      // why not, with the player's code: "not a playable file (VFW_E_... 0x...)"
  long long size_bytes = -1;
  LONGLONG duration_ms = -1;  // -1 when the player does not know it
  bool route_read = false;
  orvik::host::OpenedRoute route;
  MediaDescription media;
  bool mpeg = false;  // the route carries MPEG audio: mpeg_stream is set
  MpegStreamInfo mpeg_stream;
};

// Opens `path` (as given; made absolute for the player) with `player`, whose renderer manager the
// caller has set, and gathers the rest.
FileInfo InspectFile(IOrvikDsPlayer* player, const std::string& path);

// The lines --info prints for one playable file, each ending in a newline, the path first.
std::string InfoText(const FileInfo& info);

// --info --json: one JSON array with an object per file, unplayable ones included (with "error").
std::string InfoJson(const std::vector<FileInfo>& files);

}  // namespace orvik::play
