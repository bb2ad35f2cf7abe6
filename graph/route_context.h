// What a graph route works on: the graph it builds into, the clones of the open's two bags, the
// host's manager, the output flag and the play range, and the records a route leaves behind (the
// VBR header of an MP3 file, whether the rate is fixed). The player supplies one for its routes;
// tests supply a fake.
//
// Threads: the routes call it on the thread that opens a source, without a lock of their own. An
// implementation that shares these values with other threads (the manager, the two records)
// guards them itself.
#pragma once

#include "analysis/vbr_header_info.h"
#include "orvik/host_interfaces.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/media/interfaces.h"

namespace orvik::graph {

class RouteContext {
 public:
  // The graph the routes build into, without a reference of the caller's (it stays alive while a
  // route runs); NULL when there is none.
  virtual IGraphBuilder* Graph() = 0;
  // Replaces the graph by a new, empty one (the WAVE route builds in a graph of its own).
  virtual HRESULT CreateGraph() = 0;
  // The clones of the source and destination bags, borrowed; either may be NULL.
  virtual IQuenCsMedia* SourceMedia() = 0;
  virtual IQuenCsMedia* DestinationMedia() = 0;
  // The host's manager at the time of the call, with a reference of the caller's own; NULL when
  // the host gave none.
  virtual ComPtr<ICsManager> Manager() = 0;
  // True unless the destination asked for a converted output.
  virtual bool NativeOutput() = 0;
  // The play range in milliseconds, -1 where the source bag gave none.
  virtual LONG StartTime() = 0;
  virtual LONG StopTime() = 0;
  // The routing by file type clears the flag and sets it once the Windows Media route is tried.
  virtual void SetRateFixed(bool fixed) = 0;
  // The MP3 route's record of the file's VBR header, replaced whole.
  virtual void PublishVbrHeader(const VbrHeaderInfo& header) = 0;

 protected:
  ~RouteContext() = default;
};

}  // namespace orvik::graph
