// The renderer manager a host hands the player: each CreateRendererFilter makes a new audio
// renderer of the media engine playing to the manager's output. Called on the thread that opens a
// source; the output is fixed at creation, so nothing here needs a lock.
#include <memory>
#include <new>

#include "orvik/host.h"
#include "orvik/identifiers.h"
#include "orvik/platform/audio/audio_output.h"
#include "orvik/platform/com/unknown_object.h"
#include "orvik/platform/media/ids.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::host {
namespace {

class OutputRendererManager final : public platform::UnknownObject<OutputRendererManager, ICsManager, IID_ICsManager> {
 public:
  explicit OutputRendererManager(std::string output) : output_(std::move(output)) {}

  // The eight methods before CreateRendererFilter belong to the host's own manager; the player
  // never calls them.
  HRESULT STDMETHODCALLTYPE ManagerReserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ManagerReserved8() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE CreateRendererFilter(REFIID /*riidMedia*/, IQuenCsMedia* /*pDestination*/,
                                                 REFIID riidFilter, void** ppFilter) override {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    // The renderer takes its output per instance, so one process can write a WAV file for one
    // source and play the next one to a device.
    ComPtr<IBaseFilter> renderer;
    HRESULT hr = orvik::media::CreateAudioRendererWithOutput(output_.c_str(), renderer.put());
    if (FAILED(hr)) return hr;
    return renderer->QueryInterface(riidFilter, ppFilter);
  }

 private:
  const std::string output_;
};

}  // namespace

ComPtr<ICsManager> CreateRendererManager(const std::string& output) {
  ComPtr<ICsManager> manager;
  try {
    manager.attach(new OutputRendererManager(output));
  } catch (const std::bad_alloc&) {
  }
  return manager;
}

std::string DescribeOutput(const std::string& output) {
  // Opening a WAV output would create (and empty) the file: its name says all there is.
  if (output.rfind("wav:", 0) == 0) return output;
  std::string chosen;
  const std::unique_ptr<orvik::audio::AudioOutput> probe = orvik::audio::CreateAudioOutput(output, &chosen);
  if (!chosen.empty()) return chosen;
  return output.empty() ? std::string("default") : output;
}

}  // namespace orvik::host
