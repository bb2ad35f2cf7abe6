// IOrvikDsPlayer::OpenDsPlayer. Opening a source arrives with graph construction; until then the
// method keeps its vtable slot and reports that it is not available.
#include "player/player.h"

namespace orvik::player {

STDMETHODIMP OrvikDsPlayer::OpenDsPlayer(REFIID, IQuenCsMedia*, REFIID, IQuenCsMedia*, LONG) {
  return E_NOTIMPL;
}

}  // namespace orvik::player
