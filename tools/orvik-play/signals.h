// The signals a terminal program must answer, taken on one thread of their own: Ctrl-C, SIGTERM
// and SIGHUP ask the main loop to stop (a second one ends the program at once, with the terminal
// restored); Ctrl-Z restores the terminal and stops the process; continuing sets raw mode up
// again and redraws; a resize redraws. The signals are blocked in every thread and fetched with
// sigwait, so none lands on a player thread that happens to run (the kernel may pick any thread
// that does not block a signal).
//
// Start must run before any other thread exists: threads inherit the mask of the thread that
// creates them. Main thread only, except QuitSignal (any thread).
#pragma once

namespace orvik::play {

class Console;

// Blocks the signals and starts the thread that takes them. SIGPIPE is ignored, so a closed pipe
// is a write error that can be reported rather than a silent death.
void StartSignalThread();
// Stops and joins that thread.
void StopSignalThread();
// The console the signal thread suspends, resumes and restores; nullptr detaches it (and waits
// for a signal being handled to finish with it).
void AttachConsole(Console* console);
// The signal that asked to quit (SIGINT, SIGTERM, SIGHUP), or 0.
int QuitSignal();

}  // namespace orvik::play
