// The null renderer: takes any media type and discards the samples, each at its time on the
// graph clock, so a stream without audio still ends when it would have played out.
#include "orvik/platform/media/filter_registry.h"
#include "orvik/platform/media/filters/format_ids.h"
#include "orvik/platform/media/renderer_base.h"
#include "orvik/platform/media/system_filters.h"

namespace orvik::media {
namespace {

class NullRenderer final : public RendererBase {
 public:
  NullRenderer() : RendererBase(CLSID_NullRenderer, L"In", /*scheduled=*/true) {}
  HRESULT CheckMediaType(const MediaType&) override { return S_OK; }

 protected:
  HRESULT DoRenderSample(IMediaSample*, BYTE*, LONG, REFERENCE_TIME, REFERENCE_TIME) override { return S_OK; }
};

}  // namespace

HRESULT CreateNullRenderer(IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = new NullRenderer();
  return S_OK;
}

// Added by hand for anything; intelligent connection offers it only for the Windows Media source's
// script-command stream, which has nothing to play.
ORVIK_REGISTER_FILTER(CLSID_NullRenderer, L"Null Renderer", MERIT_UNLIKELY, true, CreateNullRenderer,
                      {MEDIATYPE_ScriptCommand, GUID_NULL});

}  // namespace orvik::media
