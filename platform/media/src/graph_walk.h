// The small queries the graph manager walks its graph with: a filter's pins, a pin's direction,
// connection and owner, and taking a filter out of its connections.
#pragma once

#include <vector>

#include "orvik/platform/media/filter_interfaces.h"

namespace orvik::media::graph_walk {

inline std::vector<ComPtr<IPin>> Pins(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(e.put())) || !e) return pins;
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK && got == 1) {
    ComPtr<IPin> pin;
    pin.attach(p);
    pins.push_back(std::move(pin));
  }
  return pins;
}

inline PIN_DIRECTION Direction(IPin* p) {
  PIN_DIRECTION d = PINDIR_INPUT;
  p->QueryDirection(&d);
  return d;
}

inline bool IsConnected(IPin* p) {
  ComPtr<IPin> peer;
  return SUCCEEDED(p->ConnectedTo(peer.put())) && peer;
}

inline ComPtr<IBaseFilter> OwnerOf(IPin* p) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> f;
  if (SUCCEEDED(p->QueryPinInfo(&info))) f.attach(info.pFilter);
  return f;
}

inline void DisconnectAll(IBaseFilter* f) {
  for (auto& pin : Pins(f)) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

}  // namespace orvik::media::graph_walk
