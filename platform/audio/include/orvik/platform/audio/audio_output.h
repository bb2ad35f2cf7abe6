// Audio output backends: where the audio renderer's samples end up. One backend instance plays one
// stream at a time.
//
// Threads: Open, Write, Drain and Close are called on the streaming thread (the renderer's
// Receive/EndOfStream path; Close also from the thread that stops the graph). Start, Pause, Flush,
// PlayedFrames and IsClocked may be called from any thread at any time, also while Write or Drain
// is blocked on the streaming thread. Close may be called from another thread while Write or Drain
// blocks: it unblocks them, and they leave without touching the device again. Destroy an output
// only once the streaming thread has left it.
//
// States:
//
//     Open()        Start()
//   closed ----> paused <------> running
//     ^  Close()    |   Pause()     |
//     +-------------+---------------+
//
// Open leaves the output paused: Write fills the device buffer and then blocks until Start (so a
// paused graph pre-rolls), Flush or Close. Flush keeps the paused/running state.
//
// Generations: Flush and Close start a new generation. A writer that decided to write (or drain)
// while holding a lock of its own reads Generation() under that lock and passes it in; a Write or
// Drain made for a generation that has since ended returns S_FALSE at once instead of blocking.
// So a flush that lands between the writer's decision and its call is never missed, whenever it
// lands: either the writer sees the flush under its lock, or the generation it holds is stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orvik/platform/audio/pcm_format.h"
#include "orvik/platform/win32/types.h"

namespace orvik::audio {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Prepares the output for `format`. Fails with E_INVALIDARG for a format that is not valid, with
  // HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) for one the device cannot take, with the device's or
  // file's error otherwise. E_UNEXPECTED when already open. Streaming thread.
  virtual HRESULT Open(const PcmFormat& format) = 0;

  // Queues `frames` interleaved frames in the format given to Open. Clocked outputs block while
  // the device buffer is full, which paces the caller by the device; unclocked ones return at
  // once. Returns S_OK when every frame was taken, S_FALSE when a Flush or Close cut the call short
  // (the rest is dropped), E_UNEXPECTED when not open, E_POINTER for NULL data with frames > 0,
  // the device's or file's error otherwise. Streaming thread.
  // `generation` is the value of Generation() the writer read when it decided to write.
  virtual HRESULT Write(const void* data, size_t frames, uint64_t generation) = 0;
  // For a writer with no lock of its own: writes in the current generation.
  HRESULT Write(const void* data, size_t frames) { return Write(data, frames, Generation()); }

  // Starts or resumes playback; the clock advances. Any thread.
  virtual void Start() = 0;
  // Holds playback; the clock stands still and what is buffered is kept. Any thread.
  virtual void Pause() = 0;
  // Drops everything buffered, unblocks a blocked Write or Drain (they return S_FALSE) and resets
  // PlayedFrames to 0. The running/paused state is kept. Any thread.
  virtual void Flush() = 0;
  // Blocks until everything written has been played (unclocked outputs: returns at once). While
  // paused it waits for Start. Returns S_OK when played out, S_FALSE when Flush or Close
  // interrupted it, E_UNEXPECTED when not open. Streaming thread.
  // `generation` as for Write.
  virtual HRESULT Drain(uint64_t generation) = 0;
  HRESULT Drain() { return Drain(Generation()); }
  // The current generation: bumped by every Flush and Close. Any thread.
  virtual uint64_t Generation() = 0;
  // Releases the device or finishes the file. Safe to call when not open and more than once.
  virtual void Close() = 0;

  // Frames actually heard since Open or the last Flush: the stream's clock. For unclocked outputs,
  // the frames written. Any thread.
  virtual LONGLONG PlayedFrames() = 0;
  // True when the output plays in real time (its PlayedFrames can serve as a reference clock).
  virtual bool IsClocked() const = 0;
  // What this output is, as a name CreateAudioOutput understands ("alsa:default", "null", "wav:/tmp/a").
  virtual std::string Describe() const = 0;
};

// Creates an output from a name:
//   "alsa" or "alsa:DEVICE"  ALSA PCM device (default "default"); when the default device does not
//                           open the result is "null" instead; a device named otherwise
//                           ("alsa:hw:1,0") is always the ALSA output, and when it does not open,
//                           its Open fails with the device's error
//   "null"                  no sound, paced in real time like a device
//   "wav:PATH"              writes a RIFF WAVE file, unclocked
//   "fail:N"                test backend: real-time like "null", but the Write that reaches N
//                           frames in total since Open takes frames up to N and returns E_FAIL,
//                           and so does every later Write (N = 0 fails the first Write)
// An empty name takes the setting ORVIK_AUDIO_OUTPUT, default "alsa:default".
// The default ALSA device ("alsa", "alsa:default", or an empty name with the setting unset or one
// of those) is probed here (opened and closed once) so that the fallback can be decided and
// reported; `chosen`, when not NULL, receives the name actually used, and for the fallback the text
// "null (fallback: alsa:default did not open: REASON)". An unknown name or a malformed one
// ("wav:" without a path, "fail:x") returns NULL with the reason in `chosen`.
// Thread-safe. The caller owns the result.
std::unique_ptr<AudioOutput> CreateAudioOutput(const std::string& name, std::string* chosen);

// Opens and closes the ALSA PCM device `device` ("default", "hw:1,0") once, to tell whether it
// can be used at all, before anything plays. On failure `reason` receives ALSA's message.
// Thread-safe.
bool ProbeAlsaDevice(const std::string& device, std::string* reason);

}  // namespace orvik::audio
