// Command-line tools the tests measure the engine against: `lame` makes MP3 files the way users'
// files are made (with a LAME/Info header frame), and `mpg123` gives the reference gapless decode
// of them. scripts/setup installs both. Each call runs one tool and waits for it (at most a
// minute); calls are independent and may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik::test {

// Runs `argv` (argv[0] looked up on PATH) with its output kept; true when it exits with status 0.
// On failure `*why` says what went wrong and what the tool printed.
bool RunTool(const std::vector<std::string>& argv, std::string* why);

// Encodes the WAVE file `wave` to `mp3` with lame and the given options (for example
// {"--cbr", "-b", "320"} or {"-V", "2"}).
bool LameEncode(const std::string& wave, const std::string& mp3, const std::vector<std::string>& options,
                std::string* why);

// mpg123's decode of `mp3` (gapless, its default) as interleaved signed 16-bit samples.
bool Mpg123Decode(const std::string& mp3, std::vector<int16_t>* pcm, std::string* why);

}  // namespace orvik::test
