// orvik::host: what every host of the component does, in one small library (liborvik_host): load
// the component, make a player, hand it a renderer manager and an event callback, check an output,
// fill the two property bags, see what route the player built, map drive paths, pump the messages
// that carry window-mode events, and name status codes.
//
// Threads: each function says where it may be called. The player's hidden window, and so its
// window-mode events and scan timers, belong to the thread that called Component::CreatePlayer;
// that thread must pump (PumpMessagesUntil). docs/embedding.md says which thread calls the host
// back in which mode.
//
// Errors: functions that can fail return an HRESULT and leave their outputs empty on failure;
// StatusText names any code the component, the media engine or COM gives.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "orvik/host_interfaces.h"
#include "orvik/media_bag.h"
#include "orvik/platform/com/com_ptr.h"
#include "orvik/player_interfaces.h"

// The library is built with hidden visibility; what this header declares is its interface.
#pragma GCC visibility push(default)

namespace orvik::host {

// --- Loading the component -------------------------------------------------------------------

// The component's class object, once loaded. Copies share it. The module it came from stays
// loaded for the rest of the process, as it does when COM's registry step loads it.
class Component {
 public:
  Component() = default;
  // Wraps a class object of CLSID_OrvikDsPlayer that the host got some other way.
  Component(ComPtr<IClassFactory> factory, std::string origin)
      : factory_(std::move(factory)), origin_(std::move(origin)) {}

  // True once a Load... call has filled this in.
  explicit operator bool() const { return static_cast<bool>(factory_); }
  // Where the component came from: "registry (PATH)" or the module's path.
  const std::string& origin() const { return origin_; }

  // A new player in *player (its one reference is the caller's). The calling thread owns the
  // player's hidden window. E_UNEXPECTED when nothing is loaded; NULL player: E_POINTER.
  HRESULT CreatePlayer(ComPtr<IOrvikDsPlayer>* player) const;

 private:
  ComPtr<IClassFactory> factory_;
  std::string origin_;
};

// Each Load... call fills *component and returns S_OK, or returns the failure and, when error is
// not NULL, says why in a line for a message ("/x/OrvikDsPlay.so did not load (...)"). Any thread.

// From the module file at module_path: a native path ("/opt/orvik/lib/orvik/OrvikDsPlay.so") or
// a drive path ("Z:\opt\...").
HRESULT LoadComponentFromPath(const std::string& module_path, Component* component, std::string* error = nullptr);
// Through the registry (ORVIK_REGISTRY): the module registered for CLSID_OrvikDsPlayer by
// orvik-regsvr. REGDB_E_CLASSNOTREG when it is not registered.
HRESULT LoadComponentFromRegistry(Component* component, std::string* error = nullptr);
// From the folder the component was installed to beside this library (lib/orvik/ of the install,
// or in a build tree the folder this library was built into).
HRESULT LoadComponentFromInstalledFolder(Component* component, std::string* error = nullptr);
// The module LoadComponentFromInstalledFolder loads; empty when there is none.
std::string InstalledComponentPath();
// The usual order: the registry when the component is registered there, else the installed
// folder. On failure error holds both reasons.
HRESULT LoadComponent(Component* component, std::string* error = nullptr);

// --- What the player calls back --------------------------------------------------------------

// One event, as the callback receives it; the cookie is a UTF-8 copy of the player's.
struct PlayerEvent {
  LONG event = 0;  // a DsPlayerEvent (DSPE_COMPLETE, ...)
  LONG state = 0;  // the player's DsPlayerState when it raised the event
  std::string cookie;
};

using EventHandler = std::function<void(const PlayerEvent&)>;

// An IOrvikDsPlayerCallback that calls handler for every event, on whatever thread the player
// raises it (see docs/embedding.md). The handler may call the player back, Stop and Release
// included. An exception leaving the handler is caught and dropped. The player holds its callback
// without a reference: keep the returned one until SetPlayerCallback(..., nullptr) or the player's
// last Release. Null only when out of memory; an empty handler ignores events.
ComPtr<IOrvikDsPlayerCallback> CreateEventCallback(EventHandler handler);

// An ICsManager whose CreateRendererFilter gives the media engine's audio renderer playing to
// output: "alsa", "alsa:DEVICE", "null" (real time, no sound), "wav:PATH", or "" for the setting
// ORVIK_AUDIO_OUTPUT (default "alsa:default", falling back to "null" when no device opens). Hand
// it to the player with SetDsPlayerCsManager before OpenDsPlayer. Null only when out of memory.
ComPtr<ICsManager> CreateRendererManager(const std::string& output);

// What output resolves to, as the renderer would play it now: "alsa:default", "null",
// "null (fallback: alsa:default did not open: ...)", "wav:/tmp/a.wav". Opens an ALSA device once
// to find out. For an unknown name, the reason it is refused. Any thread.
std::string DescribeOutput(const std::string& output);

// What CheckOutput finds for an output name, before a renderer is made for it.
struct OutputCheck {
  bool usable = false;     // a renderer made for it will play (perhaps through the fallback)
  bool fell_back = false;  // the default device did not open: the renderer plays to "null"
  std::string name;        // the name checked: output, or the setting's value, or "alsa:default"
  std::string reason;      // why it is not usable, or why the fallback was taken; else empty
};

// Whether output ("" = the setting ORVIK_AUDIO_OUTPUT, else "alsa:default") can be played to, so a
// host can refuse an output that was asked for before anything plays. An ALSA device is opened
// once, without waiting for a busy one, and closed; only the default device may fall back. A WAV
// path is not created: its folder must exist and be writable, and the file, when it exists, must
// be writable and not a directory. An unknown name is not usable. Any thread.
OutputCheck CheckOutput(const std::string& output);

// --- The two property bags -------------------------------------------------------------------

// The source bag: which file, with which range and fades. Times are milliseconds; fades need both
// start_ms and stop_ms (else OpenDsPlayer answers DSPLAYER_E_NORANGE).
struct SourceSettings {
  std::string path;                   // native path (UTF-8) or drive path; required
  std::optional<std::string> cookie;  // handed back with every event
  std::optional<LONG> start_ms;
  std::optional<LONG> stop_ms;
  std::optional<LONG> fade_in_ms;
  std::optional<LONG> fade_out_ms;
};

// The destination bag: the output format. Each field left empty keeps the player's default.
struct DestinationSettings {
  std::optional<LONG> output_kind;  // DSPLAYER_OUTPUT_KIND_NATIVE keeps the source's format
  std::optional<LONG> bits_per_sample;
  std::optional<LONG> sample_rate;
  std::optional<LONG> channels;
};

// Ready bags for OpenDsPlayer. E_INVALIDARG for an empty path; E_OUTOFMEMORY. Any thread.
HRESULT MakeSourceBag(const SourceSettings& settings, ComPtr<MediaBag>* bag);
HRESULT MakeDestinationBag(const DestinationSettings& settings, ComPtr<MediaBag>* bag);

// Both bags made and handed to player->OpenDsPlayer; its answer is returned.
HRESULT OpenFile(IOrvikDsPlayer* player, const SourceSettings& source, const DestinationSettings& destination = {});

// --- What the player opened ------------------------------------------------------------------

// How an audio stream in the player's graph is coded, as far as its media type says.
enum class StreamEncoding {
  kUnknown,            // no audio format block
  kPcm,                // integer PCM
  kFloat,              // IEEE float
  kMpegAudio,          // MPEG audio frames (Layer I, II or III)
  kWindowsMediaAudio,  // Windows Media Audio
  kOther,              // another compressed coding (FLAC, Vorbis, AAC, ... as the engine carries them)
};

struct StreamFormat {
  StreamEncoding encoding = StreamEncoding::kUnknown;
  LONG sample_rate = 0;
  LONG channels = 0;
  LONG bits_per_sample = 0;  // 0 when a compressed stream does not say
};

// The route the player built for the file it opened last.
struct OpenedRoute {
  StreamFormat stream;         // the audio as the file's source or parser delivers it
  StreamFormat output;         // what the audio renderer receives
  bool has_fade_step = false;  // the envelope is in the route, so fades apply
};

// Reads the route from the player's graph (IDsPlayerGraph), walking from the audio renderer
// upstream. Call after a successful OpenDsPlayer, on the thread that opened it, not while another
// thread opens. E_POINTER for a NULL argument; E_UNEXPECTED when no file is open (no connected
// audio renderer).
HRESULT DescribeOpenedRoute(IOrvikDsPlayer* player, OpenedRoute* route);

// --- Paths -----------------------------------------------------------------------------------

// The path the file system sees: a drive path ("C:\music\a.mp3") mapped through the drive table
// (ORVIK_DRIVES, default Z=/) as the component maps it, any other path as it is. Empty when the
// drive letter is not in the table. Any thread.
std::optional<std::string> NativePath(const std::string& path);

// --- The message pump ------------------------------------------------------------------------

// Dispatches the calling thread's messages until done() answers true or timeout has passed, and
// returns done()'s last answer. done is asked after every batch of messages and at least every
// 10 ms, so a flag set by a worker thread's event (thread mode) is seen as soon as one set while
// dispatching (window mode). A WM_QUIT ends the pump early: it is posted again for the host's
// outer loop, and the result is done()'s answer. Call it on the thread that created the player.
bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Dispatches what is waiting now and returns at once; the count of messages dispatched.
int PumpPendingMessages();

// --- Names of codes --------------------------------------------------------------------------

// "DSPLAYER_E_FILENOTFOUND 0x80040402", "VFW_E_CANNOT_RENDER 0x80040218", "E_POINTER 0x80004003",
// or the bare "0x8004xxxx" for a code without a name. Thread-safe.
std::string StatusText(HRESULT hr);

}  // namespace orvik::host

#pragma GCC visibility pop
