// The two bags OpenDsPlayer reads, filled from plain settings.
#include "orvik/host.h"
#include "orvik/identifiers.h"
#include "orvik/platform/win32/paths.h"
#include "orvik/properties.h"

namespace orvik::host {
namespace {

// An empty optional counts as success and writes nothing, so the property stays absent from the
// bag; a set value of 0 is still written.
HRESULT PutOptional(MediaBag* bag, LONG id, const std::optional<LONG>& value) {
  return value ? bag->PutLong(id, *value) : S_OK;
}

}  // namespace

HRESULT MakeSourceBag(const SourceSettings& settings, ComPtr<MediaBag>* bag) {
  if (!bag) return E_POINTER;
  // Cleared before the path check, so a failed call cannot leave the caller holding a bag from an
  // earlier one.
  bag->reset();
  if (settings.path.empty()) return E_INVALIDARG;
  ComPtr<MediaBag> made = MediaBag::Create();
  if (!made) return E_OUTOFMEMORY;
  // From here the first failure skips the remaining puts and is the code returned.
  HRESULT hr = made->PutString(PROPID_PATH, orvik::platform::Utf8ToWide(settings.path).c_str());
  if (SUCCEEDED(hr) && settings.cookie) {
    hr = made->PutString(PROPID_COOKIE, orvik::platform::Utf8ToWide(*settings.cookie).c_str());
  }
  if (SUCCEEDED(hr)) hr = PutOptional(made.get(), PROPID_START_TIME, settings.start_ms);
  if (SUCCEEDED(hr)) hr = PutOptional(made.get(), PROPID_STOP_TIME, settings.stop_ms);
  // The first envelope time is what makes the player insert the envelope at all, so a fade-out
  // alone still sets it (to no fade-in).
  if (SUCCEEDED(hr) && (settings.fade_in_ms || settings.fade_out_ms)) {
    // A fade-out of 500 alone writes 0 and 500, a fade-in of 300 alone writes 300 and 0; with
    // neither, both properties stay absent.
    hr = made->PutLong(PROPID_ENVELOPE_TIME1, settings.fade_in_ms.value_or(0));
    if (SUCCEEDED(hr)) hr = made->PutLong(PROPID_ENVELOPE_TIME2, settings.fade_out_ms.value_or(0));
  }
  // The partly filled bag is still held only by the local pointer, which releases it here.
  if (FAILED(hr)) return hr;
  *bag = std::move(made);
  return S_OK;
}

HRESULT MakeDestinationBag(const DestinationSettings& settings, ComPtr<MediaBag>* bag) {
  if (!bag) return E_POINTER;
  bag->reset();
  ComPtr<MediaBag> made = MediaBag::Create();
  if (!made) return E_OUTOFMEMORY;
  // No field is required: default settings give an empty bag and S_OK.
  HRESULT hr = PutOptional(made.get(), PROPID_OUTPUT_KIND, settings.output_kind);
  if (SUCCEEDED(hr)) hr = PutOptional(made.get(), PROPID_BITS_PER_SAMPLE, settings.bits_per_sample);
  if (SUCCEEDED(hr)) hr = PutOptional(made.get(), PROPID_SAMPLE_RATE, settings.sample_rate);
  if (SUCCEEDED(hr)) hr = PutOptional(made.get(), PROPID_CHANNELS, settings.channels);
  if (FAILED(hr)) return hr;
  *bag = std::move(made);
  return S_OK;
}

HRESULT OpenFile(IOrvikDsPlayer* player, const SourceSettings& source, const DestinationSettings& destination) {
  if (!player) return E_POINTER;
  ComPtr<MediaBag> source_bag;
  ComPtr<MediaBag> destination_bag;
  // The source bag comes first, so its error wins when both settings are bad, and the player is
  // not called.
  HRESULT hr = MakeSourceBag(source, &source_bag);
  if (SUCCEEDED(hr)) hr = MakeDestinationBag(destination, &destination_bag);
  if (FAILED(hr)) return hr;
  return player->OpenDsPlayer(IID_IQuenCsMedia, source_bag.get(), IID_IQuenCsMedia, destination_bag.get(), 0);
}

}  // namespace orvik::host
