// Writes the files the whole-process comparisons run over into one directory:
//   tone10min.mp3   10 minutes, 44.1 kHz stereo, 128 kbit/s CBR with a Xing/LAME header
//   tone10min.m4a   10 minutes of AAC in MP4, 128 kbit/s
//   tone10min.wma   10 minutes of WMA v2 in ASF, 128 kbit/s
//   cbr10min.mp3    10 minutes, 128 kbit/s CBR without a VBR header, an ID3v1 block at its end
//                   (the splitter takes its duration from its length)
//   tone3min.mp3    3 minutes, as the 10-minute MP3 (real-time playback cost)
//   tone30s.mp3     30 seconds (short enough to profile under callgrind)
//   tag1mib.mp3     10 seconds behind a 1 MiB ID3v2 tag (open latency with a large tag)
// Existing files are kept unless --force is given, so repeated runs do not pay for encoding.
//
//   make_bench_files [--force] DIR
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "orvik/test/encoded_fixtures.h"

namespace {

using orvik::test::Container;

constexpr int kRate = 44100;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_bench_files: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_bench_files: short write to %s\n", path.c_str());
  return ok;
}

orvik::test::ToneRecipe Tone(int seconds) {
  return {kRate, 2, 1000.0, 0.5, static_cast<int64_t>(kRate) * seconds};
}

bool Mp3(const std::string& path, int seconds, size_t tag_bytes) {
  orvik::test::Mp3Recipe recipe;
  recipe.tone = Tone(seconds);
  recipe.bitrate_kbps = 128;
  recipe.header = orvik::test::VbrHeader::kXing;
  if (tag_bytes) recipe.id3_sizes = {tag_bytes};
  return WriteFile(path, orvik::test::MakeMp3(recipe).bytes);
}

bool PlainCbrMp3(const std::string& path, int seconds) {
  orvik::test::Mp3Recipe recipe;
  recipe.tone = Tone(seconds);
  recipe.bitrate_kbps = 128;
  std::vector<uint8_t> bytes = orvik::test::MakeMp3(recipe).bytes;
  std::vector<uint8_t> id3v1(128, 0);
  std::memcpy(id3v1.data(), "TAG", 3);
  bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
  return WriteFile(path, bytes);
}

bool Encoded(const std::string& path, Container container, int seconds) {
  if (!orvik::test::HaveEncoderFor(container)) {
    std::fprintf(stderr, "make_bench_files: this FFmpeg has no encoder for %s\n", path.c_str());
    return false;
  }
  orvik::test::EncodedRecipe recipe;
  recipe.container = container;
  recipe.tone = Tone(seconds);
  recipe.bitrate_kbps = 128;
  return orvik::test::WriteEncoded(recipe, path);
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (dir.empty() && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: make_bench_files [--force] DIR\n");
    return 2;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "make_bench_files: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  struct Job {
    const char* name;
    bool (*make)(const std::string&);
  };
  const Job jobs[] = {
      {"tone10min.mp3", [](const std::string& p) { return Mp3(p, 600, 0); }},
      {"tone10min.m4a", [](const std::string& p) { return Encoded(p, Container::kM4aAac, 600); }},
      {"tone10min.wma", [](const std::string& p) { return Encoded(p, Container::kAsfWma2, 600); }},
      {"cbr10min.mp3", [](const std::string& p) { return PlainCbrMp3(p, 600); }},
      {"tone3min.mp3", [](const std::string& p) { return Mp3(p, 180, 0); }},
      {"tone30s.mp3", [](const std::string& p) { return Mp3(p, 30, 0); }},
      {"tag1mib.mp3", [](const std::string& p) { return Mp3(p, 10, size_t{1} << 20); }},
  };
  int failed = 0;
  for (const Job& job : jobs) {
    const std::string path = dir + "/" + job.name;
    if (!force && Exists(path)) continue;
    if (!job.make(path)) {
      ::unlink(path.c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
