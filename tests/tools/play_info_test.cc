// orvik-play --info and the tags, run as its own process over fixtures of each format: the
// duration the player gives, the container and codec the file really holds (no MPEG frame report
// for a file that is not MPEG), the VBR header where the player finds it (at the first frame,
// behind any number of ID3v2 tags), exit status 1 with the player's error for a file it cannot
// play, JSON that parses, and title, artist and album on the "playing" line and in --info.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

namespace orvik::test {
namespace {

constexpr int kRate = 44100;
// Two seconds and a bit, so a duration rounded to whole seconds or frames shows.
constexpr int kToneFrames = 2 * kRate + 1234;
constexpr int kToneMs = static_cast<int>(kToneFrames * 1000LL / kRate);  // 2027

// The text --info printed for each file, keyed by the file's path (the line that does not start
// with a space), without that line.
std::map<std::string, std::string> InfoBlocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  std::istringstream lines(out);
  std::string line;
  std::string current;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      current = line.substr(0, line.size() - 1);
      blocks[current];
    } else if (!current.empty()) {
      blocks[current] += line + "\n";
    }
  }
  return blocks;
}

// The value of "  key: value" in a block; empty when the line is missing.
std::string LineValue(const std::string& block, const std::string& key) {
  const std::string marker = "  " + key + ": ";
  const size_t at = block.find(marker);
  if (at == std::string::npos) return {};
  const size_t end = block.find('\n', at);
  return block.substr(at + marker.size(), end - at - marker.size());
}

// Runs python3 over the JSON in `json_path`: it must parse, and each object becomes one line of
// tab-separated fields (file, playable, container, codec, duration_ms, title, error).
ProgramRun SummariseJson(const std::string& json_path) {
  static const char kScript[] =
      "import json,sys\n"
      "for o in json.load(open(sys.argv[1], encoding='utf-8')):\n"
      "    f=[o['file'], str(o['playable']).lower(), str(o.get('container')), str(o.get('codec')),\n"
      "       str(o.get('duration_ms')), o.get('tags', {}).get('title', ''), o.get('error', '')]\n"
      "    sys.stdout.buffer.write(('\\t'.join(f)+'\\n').encode('utf-8'))\n";
  return RunProgram("/usr/bin/env", {"python3", "-c", kScript, json_path}, 60000);
}

std::vector<std::vector<std::string>> SplitRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

struct InfoCase {
  std::string path;
  const char* container;
  const char* codec;  // the codec line starts with it
  int expected_ms;    // the duration the player gives
  int tolerance_ms;
  const char* vbr_line;    // MPEG only: the VBR header line; nullptr for every other format
  size_t first_frame = 0;  // MPEG only
};

// One file of each format, each holding the same tone of kToneFrames.
std::vector<InfoCase> WriteInfoFixtures() {
  std::vector<InfoCase> cases;
  WaveRecipe wave;
  wave.frames = kToneFrames;
  cases.push_back({WriteWave("info-tone.wav", wave), "WAVE", "PCM, 16 bits", kToneMs, 1, nullptr});

  // The player looks for the VBR header at the first frame; with two ID3v2 tags in front, the end
  // of the first tag is the start of the second, not a frame. A file with a VBR header has the
  // duration the header gives, which the player keeps in whole seconds.
  Mp3Recipe mp3;
  mp3.tone.frames = kToneFrames;
  mp3.vbr = true;
  mp3.header = VbrHeader::kXing;
  mp3.id3_sizes = {300, 700};
  const Mp3Fixture made = MakeMp3(mp3);
  EXPECT_FALSE(made.bytes.empty()) << "the MP3 encoder is missing";
  const std::string mp3_path = FixturePath("info-xing-two-tags.mp3");
  EXPECT_TRUE(WriteBytes(mp3_path, made.bytes));
  cases.push_back({mp3_path, "MPEG audio", "MPEG-1 Layer III", kToneMs / 1000 * 1000, 1, "Xing, duration 2 s",
                   made.first_frame_offset});

  struct Encoded {
    const char* name;
    Container container;
    const char* container_name;
    const char* codec;
    int tolerance_ms;
  };
  // ASF pads the last packet of WMA to a whole codec frame (2048 samples), which the player
  // reports as part of the file.
  const Encoded encoded[] = {
      {"info-tone.flac", Container::kFlac, "FLAC", "FLAC, 16 bits", 1},
      {"info-tone.ogg", Container::kOggVorbis, "Ogg", "Vorbis", 2},
      {"info-tone.m4a", Container::kM4aAac, "MP4", "AAC", 2},
      {"info-tone.wma", Container::kAsfWma2, "ASF", "Windows Media Audio 2", 50},
  };
  for (const Encoded& e : encoded) {
    if (!HaveEncoderFor(e.container)) continue;
    EncodedRecipe recipe;
    recipe.container = e.container;
    recipe.tone.frames = kToneFrames;
    const std::string path = FixturePath(e.name);
    EXPECT_TRUE(WriteEncoded(recipe, path)) << e.name;
    cases.push_back({path, e.container_name, e.codec, kToneMs, e.tolerance_ms, nullptr});
  }
  return cases;
}

TEST(PlayInfoTest, EveryFormatShowsThePlayersDurationAndItsRealCodec) {
  REQUIRE_COMPONENT();
  const std::vector<InfoCase> cases = WriteInfoFixtures();
  std::vector<std::string> args = {"--info"};
  for (const InfoCase& c : cases) args.push_back(c.path);
  const ProgramRun run = RunPlay(args);
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  const std::map<std::string, std::string> blocks = InfoBlocks(run.out);
  for (const InfoCase& c : cases) {
    const auto found = blocks.find(c.path);
    ASSERT_NE(found, blocks.end()) << c.path << "\n" << run.out;
    const std::string& block = found->second;
    EXPECT_EQ(LineValue(block, "container"), c.container) << c.path << "\n" << block;
    EXPECT_EQ(LineValue(block, "codec").rfind(c.codec, 0), 0u) << c.path << "\n" << block;
    const std::string duration = LineValue(block, "duration");
    ASSERT_FALSE(duration.empty()) << c.path << "\n" << block;
    EXPECT_NEAR(std::atof(duration.c_str()) * 1000.0, c.expected_ms, c.tolerance_ms) << c.path << "\n" << block;
    EXPECT_EQ(LineValue(block, "audio"), "44100 Hz, 2 channels, 16 bits") << c.path << "\n" << block;
    if (c.vbr_line) {
      EXPECT_EQ(LineValue(block, "first frame"), "offset " + std::to_string(c.first_frame)) << block;
      EXPECT_EQ(LineValue(block, "ID3v2 tag"), "700 bytes") << block;
      EXPECT_EQ(LineValue(block, "frame header").rfind("MPEG-1 Layer III, 44100 Hz, 2 channels", 0), 0u) << block;
      EXPECT_EQ(LineValue(block, "VBR header").rfind(c.vbr_line, 0), 0u) << block;
    } else {
      // Only MPEG audio gets frame lines; a WMA file was once shown as "MPEG-2 Layer III".
      EXPECT_FALSE(Contains(block, "MPEG")) << c.path << "\n" << block;
      EXPECT_FALSE(Contains(block, "VBR header")) << c.path << "\n" << block;
    }
  }
}

TEST(PlayInfoTest, JsonParsesAndAFileThePlayerRefusesFailsTheRun) {
  REQUIRE_COMPONENT();
  std::vector<InfoCase> cases = WriteInfoFixtures();
  const std::string junk = FixturePath("info-junk.wav");
  ASSERT_TRUE(WriteBytes(junk, std::vector<uint8_t>(3000, 0x5A)));
  const std::string missing = FixturePath("info-missing.ogg");
  std::vector<std::string> args = {"--info", "--json"};
  for (const InfoCase& c : cases) args.push_back(c.path);
  args.push_back(junk);
  args.push_back(missing);
  const ProgramRun run = RunPlay(args);
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  // The player's own reason, with its code, on stderr as when playing.
  EXPECT_TRUE(Contains(run.err, "orvik-play: " + junk + ": not a playable file (")) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "orvik-play: " + missing + ": file not found (DSPLAYER_E_FILENOTFOUND 0x80040402)"))
      << Describe(run);

  const std::string json = FixturePath("info.json");
  ASSERT_TRUE(WriteBytes(json, std::vector<uint8_t>(run.out.begin(), run.out.end())));
  const ProgramRun parsed = SummariseJson(json);
  if (parsed.exit_code == 127) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(parsed.exit_code, 0) << "the JSON does not parse:\n" << run.out << "\n" << parsed.err;
  const std::vector<std::vector<std::string>> rows = SplitRows(parsed.out);
  ASSERT_EQ(rows.size(), cases.size() + 2) << parsed.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 7u) << parsed.out;
    EXPECT_EQ(rows[i][0], cases[i].path);
    EXPECT_EQ(rows[i][1], "true") << cases[i].path;
    EXPECT_EQ(rows[i][2], cases[i].container) << cases[i].path;
    EXPECT_EQ(rows[i][3].rfind(std::string(cases[i].codec).substr(0, std::string(cases[i].codec).find(',')), 0), 0u)
        << cases[i].path << ": " << rows[i][3];
    EXPECT_NEAR(std::atoi(rows[i][4].c_str()), cases[i].expected_ms, cases[i].tolerance_ms) << cases[i].path;
  }
  const std::vector<std::string>& refused = rows[cases.size()];
  EXPECT_EQ(refused[0], junk);
  EXPECT_EQ(refused[1], "false");
  EXPECT_EQ(refused[6].rfind("not a playable file (", 0), 0u) << refused[6];
  EXPECT_EQ(rows[cases.size() + 1][6], "file not found (DSPLAYER_E_FILENOTFOUND 0x80040402)");
}

TEST(PlayInfoTest, MissingFileOrDirectoryFails) {
  REQUIRE_COMPONENT();
  const ProgramRun missing = RunPlay({"--info", FixturePath("no-such.mp3")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.err, "no-such.mp3: file not found (")) << missing.err;
  EXPECT_EQ(missing.out, "");
  const ProgramRun directory = RunPlay({"--info", FixturePath("")});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_TRUE(Contains(directory.err, "is a directory")) << directory.err;
  const ProgramRun json_alone = RunPlay({"--json", FixturePath("no-such.mp3")});
  EXPECT_EQ(json_alone.exit_code, 2) << Describe(json_alone);
  EXPECT_TRUE(Contains(json_alone.err, "--json goes with --info")) << Describe(json_alone);
}

// --- Tags ---------------------------------------------------------------------------------------

// Quotes, a backslash and letters outside ASCII: the JSON must escape the first two and keep the
// rest as UTF-8.
constexpr char kTitle[] = "S\xC3\xA9r\xC3\xA9nade \"live\" \\ take 2";
constexpr char kArtist[] = "The Test Ensemble";
constexpr char kAlbum[] = "Tone Poems";

// `source` re-encoded by the ffmpeg program into `name` with the three tags: ID3v2 in an MP3,
// Vorbis comments in FLAC and Ogg. Empty when ffmpeg is missing or cannot write that format.
std::string WriteTagged(const std::string& source, const std::string& name) {
  const std::string path = FixturePath(name);
  const ProgramRun made = RunProgram(
      "/usr/bin/env",
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-metadata", std::string("title=") + kTitle,
       "-metadata", std::string("artist=") + kArtist, "-metadata", std::string("album=") + kAlbum, path},
      60000);
  return made.exit_code == 0 ? path : std::string();
}

// The libraries the run of `args` loaded, as the dynamic loader lists them.
std::string LoadedLibraries(const std::vector<std::string>& args, ProgramRun* run) {
  const std::string prefix = FixturePath("loader-trace");
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(prefix).parent_path())) {
    if (entry.path().filename().string().rfind("loader-trace", 0) == 0) std::filesystem::remove(entry.path());
  }
  *run = RunProgram(PlayProgramPath(), args, 60000, false, "", {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", prefix}});
  std::string trace;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(prefix).parent_path())) {
    if (entry.path().filename().string().rfind("loader-trace", 0) != 0) continue;
    const std::vector<uint8_t> bytes = ReadBytes(entry.path().string());
    trace.append(bytes.begin(), bytes.end());
  }
  return trace;
}

TEST(PlayTagsTest, TitleArtistAndAlbumShowWhenPlayingAndInInfo) {
  REQUIRE_COMPONENT();
  WaveRecipe wave;
  wave.frames = kRate / 2;
  const std::string source = WriteWave("tags-source.wav", wave);
  const std::string expected_heading = std::string(" \"") + kTitle + "\" by " + kArtist + ", from \"" + kAlbum + "\" (";
  int tested = 0;
  for (const char* name : {"tagged.mp3", "tagged.flac", "tagged.ogg"}) {
    const std::string path = WriteTagged(source, name);
    if (path.empty()) continue;
    ++tested;
    const ProgramRun played = RunPlay({"--out", "wav:" + FixturePath(std::string(name) + "-out.wav"), path});
    EXPECT_EQ(played.exit_code, 0) << Describe(played);
    EXPECT_TRUE(Contains(played.err, "playing " + path + expected_heading)) << name << "\n" << Describe(played);

    const ProgramRun info = RunPlay({"--info", path});
    EXPECT_EQ(info.exit_code, 0) << Describe(info);
    const std::string block = InfoBlocks(info.out)[path];
    EXPECT_EQ(LineValue(block, "title"), kTitle) << name << "\n" << info.out;
    EXPECT_EQ(LineValue(block, "artist"), kArtist) << name << "\n" << info.out;
    EXPECT_EQ(LineValue(block, "album"), kAlbum) << name << "\n" << info.out;

    const ProgramRun json = RunPlay({"--info", "--json", path});
    const std::string json_path = FixturePath(std::string(name) + ".json");
    ASSERT_TRUE(WriteBytes(json_path, std::vector<uint8_t>(json.out.begin(), json.out.end())));
    const ProgramRun parsed = SummariseJson(json_path);
    if (parsed.exit_code == 127) continue;
    ASSERT_EQ(parsed.exit_code, 0) << json.out << "\n" << parsed.err;
    const std::vector<std::vector<std::string>> rows = SplitRows(parsed.out);
    ASSERT_EQ(rows.size(), 1u) << parsed.out;
    ASSERT_EQ(rows[0].size(), 7u) << parsed.out;
    EXPECT_EQ(rows[0][5], kTitle) << json.out;
  }
  if (tested == 0) GTEST_SKIP() << "the ffmpeg program is not installed";
}

TEST(PlayTagsTest, PlayingATaggedMp3MapsNoFfmpegLibrary) {
  REQUIRE_COMPONENT();
  WaveRecipe wave;
  wave.frames = kRate / 4;
  const std::string path = WriteTagged(WriteWave("tags-ffmpeg-source.wav", wave), "tagged-no-ffmpeg.mp3");
  if (path.empty()) GTEST_SKIP() << "the ffmpeg program is not installed";
  ProgramRun run;
  const std::string trace = LoadedLibraries({"--out", "wav:" + FixturePath("tagged-no-ffmpeg-out.wav"), path}, &run);
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_TRUE(Contains(run.err, std::string("\"") + kTitle + "\"")) << Describe(run);
  // The trace works: the tag library itself is in it.
  ASSERT_TRUE(Contains(trace, "libtag")) << trace.substr(0, 2000);
  for (const char* library :
       {"libavcodec", "libavformat", "libavutil", "libavfilter", "liborvik_media_av", "liborvik_media_tempo"}) {
    EXPECT_FALSE(Contains(trace, library)) << library << " was loaded for an MP3";
  }
}

}  // namespace
}  // namespace orvik::test
