// The event callback over a std::function: the player's BSTR cookie becomes a UTF-8 copy, and the
// handler runs on the player's calling thread (window or worker). Nothing is locked here: the
// handler may re-enter the player freely.
#include <new>

#include "orvik/host.h"
#include "orvik/identifiers.h"
#include "orvik/platform/com/unknown_object.h"
#include "orvik/platform/win32/paths.h"

namespace orvik::host {
namespace {

class FunctionCallback final
    : public platform::UnknownObject<FunctionCallback, IOrvikDsPlayerCallback, IID_IOrvikDsPlayerCallback> {
 public:
  explicit FunctionCallback(EventHandler handler) : handler_(std::move(handler)) {}

  HRESULT STDMETHODCALLTYPE OnPlayerEvent(BSTR Cookie, LONG Event, LONG State, VARIANT /*vData*/) override {
    if (!handler_) return S_OK;
    // An exception must not unwind into the player.
    try {
      PlayerEvent event;
      event.event = Event;
      event.state = State;
      // The cookie stays the player's; only a copy leaves this call.
      if (Cookie) event.cookie = orvik::platform::WideToUtf8(std::wstring(Cookie, SysStringLen(Cookie)));
      handler_(event);
    } catch (...) {
      return E_FAIL;
    }
    return S_OK;
  }

 private:
  // Set once before the object is shared; only called afterwards.
  const EventHandler handler_;
};

}  // namespace

ComPtr<IOrvikDsPlayerCallback> CreateEventCallback(EventHandler handler) {
  ComPtr<IOrvikDsPlayerCallback> callback;
  try {
    callback.attach(new FunctionCallback(std::move(handler)));
  } catch (const std::bad_alloc&) {
  }
  return callback;
}

}  // namespace orvik::host
