// The unit tests' access to the player's private fields, granted by the player as a friend: a
// test sets up a state no public call reaches directly (a paused player without a graph, a scan
// position, a VBR header record) or reads a field no interface reports (the worker-thread
// handles, the bag clones). Each accessor returns the field itself; the caller takes the same
// care as the player's own code (the fields' comments in player/player.h say what guards them).
#pragma once

#include "player/player.h"

namespace orvik::test {

class PlayerTestPeer {
 public:
  using Player = player::OrvikDsPlayer;
  static std::atomic<LONG>& State(Player* p) { return p->m_lState; }
  static std::atomic<LONGLONG>& ScanPosition(Player* p) { return p->m_llScanPosition; }
  static std::atomic<LONG>& StartTime(Player* p) { return p->m_lStartTime; }
  static std::atomic<LONG>& StopTime(Player* p) { return p->m_lStopTime; }
  static std::atomic<LONG>& RateFixed(Player* p) { return p->m_bRateFixed; }
  static std::atomic<LONG>& ThreadMode(Player* p) { return p->m_bThreadMode; }
  static LONG NativeOutput(Player* p) { return p->m_bNativeOutput; }
  static VbrHeaderInfo& VbrHeader(Player* p) { return p->m_vbrHeader; }
  static IGraphBuilder* GraphBuilder(Player* p) { return p->m_pGraph.get(); }
  static IQuenCsMedia* SourceMedia(Player* p) { return p->m_pSourceMedia.get(); }
  static IQuenCsMedia* DestinationMedia(Player* p) { return p->m_pDestinationMedia.get(); }
  static HANDLE EventThread(Player* p) { return p->m_hEventThread; }
  static HANDLE ScanThread(Player* p) { return p->m_hScanThread; }
};

}  // namespace orvik::test
