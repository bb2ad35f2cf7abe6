// Creates the OrvikDsPlayer object the way a host without an installer would: through the class
// registry when the component is registered, otherwise straight from the OrvikDsPlay.so beside
// the program (its DllGetClassObject). Main thread; the player's hidden window belongs to the
// calling thread, which must pump messages for window-mode events.
#pragma once

#include <string>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/player_interfaces.h"

namespace orvik::play {

class PlayerLoader {
 public:
  PlayerLoader() = default;
  // Leaves the fallback's module loaded for the rest of the process.
  ~PlayerLoader();
  PlayerLoader(const PlayerLoader&) = delete;
  PlayerLoader& operator=(const PlayerLoader&) = delete;

  // A new player in *player. `how` receives where it came from ("registry" or the module's path),
  // or on failure why neither way worked.
  HRESULT Create(ComPtr<IOrvikDsPlayer>* player, std::string* how);

 private:
  HRESULT CreateFromModuleBesideProgram(ComPtr<IOrvikDsPlayer>* player, std::string* how);

  HMODULE module_ = nullptr;  // the fallback's module, loaded once and never freed
};

}  // namespace orvik::play
