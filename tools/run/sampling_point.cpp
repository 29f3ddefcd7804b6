/*
 * Reads and writes a channel's sampling point and restores it after a measurement. The guard reads
 * the point when constructed, so it must be created before the measurement; finish then compares
 * and writes back. It has no destructor to do this, and it holds a reference to the Session, which
 * must outlive it.
 */
#include "run/sampling_point.h"

#include "bertkit/bertkit.h"

namespace bkcli {
namespace {

constexpr uint16_t kSamplingPointRegister = 0x30A;  // offset code << 8 | phase code

}  // namespace

std::optional<SamplingPoint> read_sampling_point(const Session& s, int channel) {
  uint16_t v = 0;
  if (APIAccessBoardRegister(s.index(), 0, static_cast<uint16_t>(channel), kSamplingPointRegister, &v) != 1)
    return std::nullopt;
  // 0x1240 gives phase 0x40 = 64 and offset 0x12 = 18; bit 7 is ignored.
  return SamplingPoint{v & 0x7F, v >> 8};
}

bool write_sampling_point(const Session& s, int channel, SamplingPoint p) {
  return APIChangeBERPhase(s.index(), channel, p.phase, p.offset) == 1;
}

SamplingPointGuard::SamplingPointGuard(const Session& s, int channel)
    : s_(s), channel_(channel), before_(read_sampling_point(s, channel)) {}

SamplingPointGuard::Outcome SamplingPointGuard::finish(bool keep) {
  Outcome out;
  out.before = before_;
  out.after = read_sampling_point(s_, channel_);
  // With either reading absent a move cannot be judged, so nothing is written.
  if (!out.before || !out.after) {
    out.note = "the sampling-point register could not be read";
    return out;
  }
  out.moved = out.before->phase != out.after->phase || out.before->offset != out.after->offset;
  if (!out.moved || keep) return out;
  out.restored = write_sampling_point(s_, channel_, *out.before);
  if (!out.restored) out.note = "putting the sampling point back failed";
  return out;
}

}  // namespace bkcli
