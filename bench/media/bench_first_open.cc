// The first open that needs the engine's FFmpeg-backed library, in a fresh process: each sample is
// a child process of its own (this program run again with --child) that builds one graph with
// RenderFile and times it, so the library load it triggers is measured as a host meets it. The
// child then times a second open of the same file (the same work without the load) and, for the
// rate cases, a SetRate(2.0) on the opened graph (which loads the time stretching). The parent
// prints the median of each figure over the samples, and which FFmpeg libraries the child had
// mapped at the end.
//
//   bench_first_open [DIR [SAMPLES]]     DIR: the files of make_bench_files (default
//                                        $TMPDIR/orvik-bench-whole), SAMPLES: 9 by default
//
// This program links the engine only (no FFmpeg), so what the child maps comes from the engine.
// The machine is shared: CPU time is printed beside the wall time, as it varies less with load.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/interfaces.h"
#include "orvik/platform/media/seeking.h"
#include "orvik/platform/media/system_filters.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  const char* file;
  bool set_rate;  // also time SetRate(2.0) after the first open
};

constexpr Case kCases[] = {
    {"mp3 (no FFmpeg)", "tone30s.mp3", false},
    {"wma", "tone10min.wma", false},
    {"m4a", "tone10min.m4a", false},
    {"wma, then rate 2.0", "tone10min.wma", true},
    {"mp3, then rate 2.0", "tone30s.mp3", true},
};

// The FFmpeg libraries whose mapping the child reports, by the start of their file names.
constexpr const char* kWatched[] = {"libavformat.so", "libavcodec.so", "libavfilter.so"};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and CPU time of one step.
struct Timing {
  double wall_ms = 0, cpu_ms = 0;
};

template <typename Step>
HRESULT Timed(Timing* t, Step step) {
  const Clock::time_point wall = Clock::now();
  const double cpu = CpuMs();
  const HRESULT hr = step();
  t->cpu_ms = CpuMs() - cpu;
  t->wall_ms = Ms(Clock::now() - wall);
  return hr;
}

bool Mapped(const char* name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(std::string("/") + name) != std::string::npos) return true;
  }
  return false;
}

// One open: RenderFile into the default renderer (the child runs with ORVIK_AUDIO_OUTPUT=null).
bool TimedOpen(const std::wstring& path, Timing* t, orvik::ComPtr<IGraphBuilder>* kept) {
  orvik::ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.put_void())))
    return false;
  const HRESULT hr = Timed(t, [&] { return graph->RenderFile(path.c_str(), nullptr); });
  if (FAILED(hr)) {
    std::fprintf(stderr, "RenderFile failed: 0x%08x\n", static_cast<unsigned>(hr));
    return false;
  }
  if (kept) *kept = graph;
  return true;
}

// Prints the first open, the second open and the SetRate (zero when not asked for), each as wall
// and CPU time, then 0 or 1 for each watched library mapped, on one line.
int Child(const std::string& path, bool set_rate) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Links the engine (the graph manager's class comes from it) and checks the fresh start.
  if (orvik::media::IsAvLibraryLoaded()) return 1;
  const std::wstring wide(path.begin(), path.end());
  Timing first, second, rate;
  orvik::ComPtr<IGraphBuilder> graph;
  if (!TimedOpen(wide, &first, &graph)) return 1;
  if (set_rate) {
    orvik::ComPtr<IMediaSeeking> seeking;
    if (FAILED(graph.As(IID_IMediaSeeking, &seeking))) return 1;
    const HRESULT hr = Timed(&rate, [&] { return seeking->SetRate(2.0); });
    if (FAILED(hr)) {
      std::fprintf(stderr, "SetRate failed: 0x%08x\n", static_cast<unsigned>(hr));
      return 1;
    }
  }
  if (!TimedOpen(wide, &second, nullptr)) return 1;
  for (const Timing& t : {first, second, rate}) std::printf("%.3f %.3f ", t.wall_ms, t.cpu_ms);
  for (const char* name : kWatched) std::printf(" %d", Mapped(name) ? 1 : 0);
  std::printf("\n");
  return 0;
}

constexpr size_t kFigures = 6;  // wall and CPU of: first open, second open, SetRate

struct Sample {
  double figures[kFigures] = {};
  int mapped[std::size(kWatched)] = {};
};

bool RunChild(const std::string& path, bool set_rate, Sample* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("ORVIK_AUDIO_OUTPUT", "null", 1);
    const char* argv[] = {"bench_first_open", "--child", path.c_str(), set_rate ? "rate" : "norate", nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  double* f = out->figures;
  int* m = out->mapped;
  return std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &m[0],
                     &m[1], &m[2]) == 9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], std::strcmp(argv[3], "rate") == 0);

  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 1 ? argv[1] : std::string(tmp ? tmp : "/tmp") + "/orvik-bench-whole";
  const int samples = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::printf("first open in a fresh process: median of %d children, wall / CPU in ms\n", samples);
  std::printf("%-20s %17s %17s %17s  %s\n", "case", "first open", "second open", "SetRate(2.0)", "mapped at the end");
  for (const Case& c : kCases) {
    const std::string path = dir + "/" + c.file;
    std::vector<double> figures[kFigures];
    Sample last;
    for (int i = 0; i < samples; ++i) {
      if (!RunChild(path, c.set_rate, &last)) {
        std::fprintf(stderr, "%s: the child failed (is %s there? run make_bench_files %s)\n", c.name, path.c_str(),
                     dir.c_str());
        return 1;
      }
      for (size_t f = 0; f < kFigures; ++f) figures[f].push_back(last.figures[f]);
    }
    std::string mapped;
    for (size_t i = 0; i < std::size(kWatched); ++i) {
      if (!last.mapped[i]) continue;
      if (!mapped.empty()) mapped += ' ';
      mapped += std::string(kWatched[i], std::strlen(kWatched[i]) - 3);
    }
    char cells[3][32];
    for (size_t step = 0; step < 3; ++step) {
      if (step == 2 && !c.set_rate) {
        std::snprintf(cells[step], sizeof cells[step], "-");
      } else {
        std::snprintf(cells[step], sizeof cells[step], "%.2f / %.2f", Median(figures[2 * step]),
                      Median(figures[2 * step + 1]));
      }
    }
    std::printf("%-20s %17s %17s %17s  %s\n", c.name, cells[0], cells[1], cells[2],
                mapped.empty() ? "(none)" : mapped.c_str());
  }
  return 0;
}
