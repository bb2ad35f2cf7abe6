// --info: what the component's own analysis finds in a file, in the order it looks: a RIFF WAVE
// header first, otherwise the MP3 stream locator (ID3v2 tags, RIFF wrapping, the first frame), the
// frame header and a Xing or VBRI header. Reads the file only; plays nothing.
#pragma once

#include <string>

namespace orvik::play {

// Lines describing `path` (absolute), each ending in a newline, into *text. False with the reason
// in *error when the file cannot be opened at all; a file the analysis does not recognise is not
// an error, the text says so.
bool DescribeFile(const std::string& path, std::string* text, std::string* error);

}  // namespace orvik::play
