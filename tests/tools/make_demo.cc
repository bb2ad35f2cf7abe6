// orvik-make-demo PATH: writes the short demo tune scripts/play plays when it is given no file:
// eight notes of a major scale, about 2.5 s, as an MP3 (ID3v2 tag, then the frames of one
// encoder run per note) through the test fixture writer; a PATH ending in ".wav" gets a WAVE.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "orvik/test/encoded_fixtures.h"
#include "orvik/test/wave_fixture.h"

namespace {

// C major, C5 to C6, in Hz (equal temperament, A4 = 440 Hz).
constexpr double kNotes[] = {523.25, 587.33, 659.25, 698.46, 783.99, 880.00, 987.77, 1046.50};
constexpr int kSampleRate = 44100;
constexpr double kNoteSeconds = 0.3;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<uint8_t> MakeTuneMp3() {
  std::vector<uint8_t> file = orvik::test::Id3v2Tag(512);
  for (const double frequency : kNotes) {
    orvik::test::Mp3Recipe recipe;
    recipe.tone.sample_rate = kSampleRate;
    recipe.tone.channels = 2;
    recipe.tone.frequency = frequency;
    recipe.tone.level = 0.3;
    recipe.tone.frames = static_cast<int64_t>(kNoteSeconds * kSampleRate);
    const orvik::test::Mp3Fixture note = orvik::test::MakeMp3(recipe);
    if (note.frames.empty()) return {};
    file.insert(file.end(), note.frames.begin(), note.frames.end());
  }
  return file;
}

std::vector<uint8_t> MakeTuneWave() {
  orvik::test::WaveRecipe recipe;
  recipe.sample_rate = kSampleRate;
  recipe.channels = 2;
  std::vector<uint8_t> samples;
  for (const double frequency : kNotes) {
    recipe.frequency = frequency;
    recipe.level = 0.3;
    recipe.frames = static_cast<uint32_t>(kNoteSeconds * kSampleRate);
    const std::vector<uint8_t> note = orvik::test::MakeToneSamples(recipe);
    samples.insert(samples.end(), note.begin(), note.end());
  }
  recipe.frames = static_cast<uint32_t>(samples.size() / 4);
  return orvik::test::MakeWaveFile(recipe, samples);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: orvik-make-demo PATH (.mp3, or .wav for a WAVE file)\n";
  const std::string path = argc == 2 ? argv[1] : "";
  if (path == "--help" || path == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A name that starts with a dash is taken for an option; "./-x.mp3" writes such a file.
  if (argc != 2 || path.empty() || path[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::vector<uint8_t> bytes = EndsWith(path, ".wav") ? MakeTuneWave() : MakeTuneMp3();
  if (bytes.empty()) {
    std::fprintf(stderr, "orvik-make-demo: the MP3 encoder is not available\n");
    return 1;
  }
  if (!orvik::test::WriteBytes(path, bytes)) {
    std::fprintf(stderr, "orvik-make-demo: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
