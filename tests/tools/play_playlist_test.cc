// Playlists through orvik-play, as a user writes them: the program expands .m3u, .m3u8 and .pls
// lists itself (byte-order mark, CRLF, #EXTINF titles, Latin-1, relative and absolute entries,
// file:// URLs, nesting), names the entries it cannot find and plays the rest, and leaves a UTF-16
// single-path list to the component. Each entry is a short tone of its own frequency, so the
// numbered WAV files show which entry played in which place.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "orvik/test/wave_fixture.h"
#include "play_test_util.h"

namespace orvik::test {
namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 2000;  // a quarter of a second

// A short mono tone at `frequency` in the fixture folder, under `name` (folders are made).
std::string WriteEntry(const std::string& name, double frequency) {
  const std::string path = FixturePath(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WaveRecipe recipe;
  recipe.sample_rate = kRate;
  recipe.channels = 1;
  recipe.frequency = frequency;
  recipe.frames = kFrames;
  EXPECT_TRUE(WriteBytes(path, MakeWaveFile(recipe)));
  return path;
}

std::string WriteText(const std::string& name, const std::string& text) {
  const std::string path = FixturePath(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_TRUE(WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
  return path;
}

// The numbered WAV files of a run hold the tones at `frequencies`, in this order.
void ExpectPlayedInOrder(const std::string& out_stem, const std::vector<double>& frequencies) {
  for (size_t i = 0; i < frequencies.size(); ++i) {
    const std::string out = out_stem + "-" + std::to_string(i + 1) + ".wav";
    ExpectTone(ReadWav(out), {kRate, 1, kFrames / double(kRate), frequencies[i], 0.5 / std::sqrt(2.0), 0.01, 0.05},
               out);
  }
  EXPECT_FALSE(std::filesystem::exists(out_stem + "-" + std::to_string(frequencies.size() + 1) + ".wav"));
}

TEST(PlayPlaylistTest, M3u8EntriesPlayInOrderAndAMissingOneIsNamed) {
  REQUIRE_COMPONENT();
  WriteEntry("m3u8/Sérénade ♪.wav", 400);
  WriteEntry("m3u8/sub/b.wav", 800);
  const std::string elsewhere = WriteEntry("elsewhere/c.wav", 1200);
  const std::string spaced = WriteEntry("m3u8/d e.wav", 1600);
  const std::string url = "file://" + spaced.substr(0, spaced.size() - 7) + "d%20e.wav";
  // Written as a Windows editor writes it: byte-order mark, CRLF.
  const std::string list = WriteText("m3u8/list.m3u8",
                                     "\xEF\xBB\xBF#EXTM3U\r\n"
                                     "#EXTINF:1,Artist - Sérénade\r\n"
                                     "Sérénade ♪.wav\r\n"
                                     "\r\n"
                                     "# a comment\r\n"
                                     "sub/b.wav\r\n"
                                     "missing.wav\r\n" +
                                         elsewhere + "\r\n" + url + "\r\n");
  const std::string out = FixturePath("m3u8-out");
  // The program runs in another folder than the list's: relative entries are the list's.
  const ProgramRun run = RunPlay({"--out", "wav:" + out + ".wav", list});
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_TRUE(Contains(
      run.err, "orvik-play: " + list + ":7: \"missing.wav\" not found (" + FixturePath("m3u8/missing.wav") + ")"))
      << Describe(run);
  EXPECT_TRUE(Contains(run.err, "playing [1/4] " + FixturePath("m3u8/Sérénade ♪.wav") + " \"Artist - Sérénade\""))
      << Describe(run);
  EXPECT_TRUE(Contains(run.err,
                       "done: played 4 of 5 files (Sérénade ♪.wav, b.wav, c.wav, d e.wav), 1 list entry "
                       "skipped"))
      << Describe(run);
  ExpectPlayedInOrder(out, {400, 800, 1200, 1600});

  // --info describes the entries, as they would play.
  const ProgramRun info = RunPlay({"--info", list});
  EXPECT_EQ(info.exit_code, 1) << Describe(info);
  EXPECT_TRUE(Contains(info.out, FixturePath("m3u8/sub/b.wav") + ":\n  size: ")) << Describe(info);
  EXPECT_TRUE(Contains(info.err, "\"missing.wav\" not found")) << Describe(info);
}

TEST(PlayPlaylistTest, NestedListsPlsLatin1AndAListThatIncludesItself) {
  REQUIRE_COMPONENT();
  WriteEntry("nested/café.wav", 500);
  WriteEntry("nested/sub/one.wav", 700);
  WriteEntry("nested/two.wav", 900);
  // .pls entries play in the order of their numbers, whatever the order of the lines.
  WriteText("nested/inner.pls",
            "[playlist]\nFile2=two.wav\nTitle2=Second\nFile1=sub/one.wav\nNumberOfEntries=2\nVersion=2\n");
  // Latin-1 (0xE9 is é), LF line ends, no header; the list names itself on its third line.
  const std::string outer = WriteText("nested/outer.m3u", "caf\xE9.wav\ninner.pls\nouter.m3u\n");
  const std::string out = FixturePath("nested-out");
  const ProgramRun run = RunPlay({"--out", "wav:" + out + ".wav", outer});
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_TRUE(Contains(run.err, outer + ":3: \"outer.m3u\" is a list that includes itself (not read again)"))
      << Describe(run);
  EXPECT_TRUE(Contains(run.err, "playing [3/3] " + FixturePath("nested/two.wav") + " \"Second\"")) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "done: played 3 of 3 files (café.wav, one.wav, two.wav)")) << Describe(run);
  ExpectPlayedInOrder(out, {500, 700, 900});

  const std::string empty = WriteText("nested/empty.m3u8", "#EXTM3U\r\n# nothing here\r\n");
  const ProgramRun nothing = RunPlay({"--out", "null", empty});
  EXPECT_EQ(nothing.exit_code, 1) << Describe(nothing);
  EXPECT_TRUE(Contains(nothing.err, "orvik-play: " + empty + ": the playlist has no entries")) << Describe(nothing);
}

TEST(PlayPlaylistTest, Utf16SinglePathListGoesToTheComponent) {
  REQUIRE_COMPONENT();
  const std::string entry = WriteEntry("utf16/listed.wav", 750);
  // The component's own form: the path as UTF-16LE text, without a byte-order mark.
  std::vector<uint8_t> text;
  for (const char c : entry) text.insert(text.end(), {static_cast<uint8_t>(c), 0});
  const std::string list = FixturePath("utf16/list.m3u");
  ASSERT_TRUE(WriteBytes(list, text));
  const std::string out = FixturePath("utf16-out.wav");
  const ProgramRun run = RunPlay({"--out", "wav:" + out, list});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_TRUE(Contains(run.err, "playing " + list)) << Describe(run);
  ExpectTone(ReadWav(out), {kRate, 1, kFrames / double(kRate), 750, 0.5 / std::sqrt(2.0), 0.02, 0.05}, "utf-16 list");
}

}  // namespace
}  // namespace orvik::test
