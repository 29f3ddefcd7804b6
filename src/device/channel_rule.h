// The channel-to-target rules shared by patterns, BER counting, eyes and bathtubs.
//
// A logical channel addresses the board target of the same number, or its ChannelMap
// entry where an operation says so. Two boards move one channel, once connect has read the
// flag from the board's revision registers: the redirect rule sends channel 3 to target 2
// (Ch3RedirectFlag), the mirror rule sends channel 1 to target 0 (Ch1MirrorFlag). Each
// operation says which rules it applies.
#pragma once

#include "device/device.h"

namespace bertkit {

inline bool in_targets(int v) { return v >= 0 && v < kTargets; }

// Records why a channel has no target as the call's last-error text. The device objects
// are never const; only this diagnostic text is written through a const operation.
inline int no_target(const DODodi_VAZ& d, int channel) {
  const_cast<HwLayer&>(d.Hw).set_error(ErrorCode::kNoSuchChannel, "channel %d outside the board's %d (channels 0 to %d)",
                                       channel, kTargets, kTargets - 1);
  return -1;
}

// Channel 3 -> 2 on a board with the redirect rule when Ch3RedirectFlag is set.
inline int redirect_rule(const DODodi_VAZ& d, int channel) {
  if (d.board().ch3_redirect && channel == 3 && d.Revisions.Ch3RedirectFlag == 1) return 2;
  return channel;
}

// Channel (or target) 1 -> 0 on a board with the mirror rule when Ch1MirrorFlag is set.
inline int mirror_rule(const DODodi_VAZ& d, int channel) {
  if (d.board().ch1_mirror && channel == 1 && d.Revisions.Ch1MirrorFlag == 1) return 0;
  return channel;
}

// True when writes to `target` are mirrored onto target 0 (the mirror rule's source).
inline bool mirrors_to_target0(const DODodi_VAZ& d, int target) {
  return target == 1 && mirror_rule(d, 1) == 0;
}

// Target of a channel for the generator: the redirect rule when asked, then the ChannelMap
// entry when asked; -1 when the channel or its target is outside 0..15.
inline int pattern_target(const DODodi_VAZ& d, int channel, bool redirect, bool use_map) {
  if (!in_targets(channel)) return no_target(d, channel);
  const int given = channel;
  if (redirect) channel = redirect_rule(d, channel);
  const int target = use_map ? d.ChannelMap[static_cast<std::size_t>(channel)] : channel;
  return in_targets(target) ? target : no_target(d, given);
}

// Target of a channel for the detector: both rules; -1 outside 0..15.
inline int detector_target(const DODodi_VAZ& d, int channel) {
  if (!in_targets(channel)) return no_target(d, channel);
  return mirror_rule(d, redirect_rule(d, channel));
}

}  // namespace bertkit
