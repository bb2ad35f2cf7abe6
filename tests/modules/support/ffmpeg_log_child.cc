// The child process of the FFmpeg log tests. It writes nothing of its own to stderr, so whatever
// arrives there came from FFmpeg (or from the component, which must write nothing either).
//
//   ffmpeg_log_child play FILE    plays FILE through the engine's graph into a capture renderer,
//                                 to the end or to the first streaming error
//   ffmpeg_log_child module PATH  loads the companion module at PATH, then logs one error through
//                                 FFmpeg, as a decoder of the module would on a damaged frame
//
// Exit status: 0 done; 2 usage; 3 the file did not render or the module did not load; 4 the engine's
// FFmpeg-backed library is loaded after loading the module (the level seen would not be the
// module's own doing); 5 the play did not finish within its time.
#include <cstring>
#include <string>

#include "orvik/platform/com/runtime.h"
#include "orvik/platform/media/av_library.h"
#include "orvik/platform/media/events.h"
#include "orvik/platform/media/system_filters.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/test/capture_renderer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::wstring Wide(const char* s) {
  return std::wstring(s, s + std::strlen(s));
}

int Play(const char* path) {
  using namespace orvik;
  ComPtr<IGraphBuilder> builder;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.put_void())))
    return 3;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  builder.As(IID_IMediaControl, &control);
  builder.As(IID_IMediaEventEx, &events);
  ComPtr<test::CaptureRenderer> capture = test::CaptureRenderer::Create();
  if (!control || !events || FAILED(builder->AddFilter(capture->filter(), L"Capture"))) return 3;
  if (FAILED(builder->RenderFile(Wide(path).c_str(), nullptr)) || FAILED(control->Run())) return 3;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  int status = 5;
  while (events->GetEvent(&code, &p1, &p2, 30000) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE || code == EC_ERRORABORT) {
      status = 0;
      break;
    }
  }
  control->Stop();
  return status;
}

int LoadModule(const char* path) {
  HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return 3;
  const bool engine_library = orvik::media::IsAvLibraryLoaded();
  av_log(nullptr, AV_LOG_ERROR, "an error FFmpeg reports after %s is loaded\n", path);
  FreeLibrary(module);
  return engine_library ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "play") == 0) return Play(argv[2]);
  if (std::strcmp(argv[1], "module") == 0) return LoadModule(argv[2]);
  return 2;
}
