// Playback states, event numbers and status codes the player reports to its host, with name
// helpers for messages and tests. The interfaces carry these as 32-bit LONG / HRESULT values.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "orvik/platform/win32/status_names.h"
#include "orvik/platform/win32/types.h"

// The player's playback state: GetState's answer and the State argument of every event.
enum DsPlayerState : LONG {
  DSPS_PLAYING = 1,
  DSPS_STOPPED = 2,
  DSPS_PAUSED = 3,
  DSPS_FASTFORWARD = 4,
  DSPS_REWIND = 5,
};

// The Event argument of IOrvikDsPlayerCallback::OnPlayerEvent. The player raises exactly these;
// 1 to 4 and 9 are never raised.
enum DsPlayerEvent : LONG {
  DSPE_ERROR = 5,             // the graph aborted, or reported an error while still playing
  DSPE_GRAPH_EVENT_F01 = 6,   // private graph notification 0xF01, forwarded without parameters
  DSPE_GRAPH_EVENT_F02 = 7,   // private graph notification 0xF02, forwarded without parameters
  DSPE_COMPLETE = 8,          // end of stream (player already stopped), or a scan forward hit the end
  DSPE_REWIND_AT_START = 10,  // a scan backward reached position 0
};

// The component's own failure codes.
inline constexpr HRESULT DSPLAYER_E_NOTSUPPORTED = OrvikHr(0x80040400u);  // reserved IDsPlayerAudio method
inline constexpr HRESULT DSPLAYER_E_FILENOTFOUND = OrvikHr(0x80040402u);  // source path missing or a directory
inline constexpr HRESULT DSPLAYER_E_ACCESSDENIED = OrvikHr(0x8004040Eu);  // source path not accessible
inline constexpr HRESULT DSPLAYER_E_NORANGE = OrvikHr(0x8004040Fu);       // envelope without start and stop
inline constexpr HRESULT DSPLAYER_E_UNPLAYABLE = OrvikHr(0x80041400u);    // Windows Media route refused the file

// Name of the window message, registered once per process, on which graph events reach the
// player's hidden window.
inline constexpr wchar_t DSPLAYER_EVENT_MESSAGE_NAME[] = L"TolvaneDSPlayEvent";

namespace orvik::detail {

inline std::string HexCode(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace orvik::detail

// "DSPLAYER_E_NORANGE" for the component's codes, the platform's names ("E_POINTER",
// "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)") for the COM codes it passes on; any other value as
// "0x8004xxxx". Thread-safe.
inline std::string DsPlayerStatusToString(HRESULT hr) {
  static constexpr std::array<std::pair<HRESULT, const char*>, 5> kNames = {{
      {DSPLAYER_E_NOTSUPPORTED, "DSPLAYER_E_NOTSUPPORTED"},
      {DSPLAYER_E_FILENOTFOUND, "DSPLAYER_E_FILENOTFOUND"},
      {DSPLAYER_E_ACCESSDENIED, "DSPLAYER_E_ACCESSDENIED"},
      {DSPLAYER_E_NORANGE, "DSPLAYER_E_NORANGE"},
      {DSPLAYER_E_UNPLAYABLE, "DSPLAYER_E_UNPLAYABLE"},
  }};
  for (const auto& [code, name] : kNames) {
    if (code == hr) return name;
  }
  if (const orvik::platform::StatusEntry* generic = orvik::platform::FindHresultEntry(hr)) return generic->name;
  // Of the other Win32 errors wrapped as HRESULTs, only the two the player and its bags pass on.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    return orvik::platform::StatusName(hr);
  }
  return orvik::detail::HexCode(static_cast<uint32_t>(hr));
}

// "DSPS_PLAYING" ... "DSPS_REWIND"; any other value as "DSPS_?(n)".
inline std::string DsPlayerStateToString(LONG state) {
  static constexpr std::array<const char*, 5> kNames = {"DSPS_PLAYING", "DSPS_STOPPED", "DSPS_PAUSED",
                                                        "DSPS_FASTFORWARD", "DSPS_REWIND"};
  if (state >= DSPS_PLAYING && state <= DSPS_REWIND) return kNames[static_cast<size_t>(state - DSPS_PLAYING)];
  return "DSPS_?(" + std::to_string(state) + ")";
}

// "DSPE_ERROR" ... "DSPE_REWIND_AT_START"; any other value (including the never raised 1 to 4
// and 9) as "DSPE_?(n)".
inline std::string DsPlayerEventToString(LONG event) {
  switch (event) {
    case DSPE_ERROR:
      return "DSPE_ERROR";
    case DSPE_GRAPH_EVENT_F01:
      return "DSPE_GRAPH_EVENT_F01";
    case DSPE_GRAPH_EVENT_F02:
      return "DSPE_GRAPH_EVENT_F02";
    case DSPE_COMPLETE:
      return "DSPE_COMPLETE";
    case DSPE_REWIND_AT_START:
      return "DSPE_REWIND_AT_START";
    default:
      return "DSPE_?(" + std::to_string(event) + ")";
  }
}
