// Time-stamping of audio output that a filter makes itself (decoders, converters, effects): a run
// of output starts at a base time (the first input's start after a start or a flush), and frame k
// of the run starts at base + k / (sample rate × segment rate) of stream time (media time over the
// rate), cut toward the base to whole 100 ns units.
//
// StreamTimeAfter is thread-safe (no state). An OutputTimeline belongs to one filter's stream and
// is used under that filter's stream lock.
#pragma once

#include "orvik/platform/media/media_types.h"
#include "orvik/platform/media/samples.h"

namespace orvik::media {

// The stream time `frames` sample frames after the stream time `base`, for audio at `sample_rate`
// frames per second played at segment rate `rate` (not positive or not finite: 1). The frame
// count is scaled in 128-bit integers, so no stream a clock can count overflows it; a result past
// the range of REFERENCE_TIME is held at its end. `sample_rate` not positive: `base`.
REFERENCE_TIME StreamTimeAfter(REFERENCE_TIME base, LONGLONG frames, LONGLONG sample_rate, double rate = 1.0);

// The time line of a filter's output run: its base and the frames stamped since.
//
//   Reset (a flush, a new segment) --> waits for a base --StartAt / TakeBase--> stamps from it
class OutputTimeline {
 public:
  // The next input sets the base again. Until one does, stamping goes on from the old base.
  void Reset() { has_base_ = false; }
  // A new run: frame 0 is at `base`.
  void StartAt(REFERENCE_TIME base) {
    base_ = base;
    frames_ = 0;
    has_base_ = true;
  }
  // Starts a run at `input`'s start time (0 when it has none), unless one is under way.
  void TakeBase(IMediaSample* input);
  bool has_base() const { return has_base_; }
  REFERENCE_TIME base() const { return base_; }
  // Frames stamped since the base.
  LONGLONG frames() const { return frames_; }

  // The stream time of frame `frame` of the run.
  REFERENCE_TIME TimeOf(LONGLONG frame, LONGLONG sample_rate, double rate) const {
    return StreamTimeAfter(base_, frame, sample_rate, rate);
  }
  void Advance(LONGLONG frames) { frames_ += frames; }
  // The times of the next `frames` frames, [*start, *stop), and counts them as stamped.
  void Stamp(LONGLONG frames, LONGLONG sample_rate, double rate, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    *start = TimeOf(frames_, sample_rate, rate);
    frames_ += frames;
    *stop = TimeOf(frames_, sample_rate, rate);
  }

 private:
  bool has_base_ = false;
  REFERENCE_TIME base_ = 0;
  LONGLONG frames_ = 0;
};

}  // namespace orvik::media
