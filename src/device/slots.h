// Sizes of the per-channel and per-target state of a device object.
#pragma once

namespace bertkit {

// Per-channel state is sized for the largest board (one board type reports 24 channels),
// so every channel the board reports has its own slot.
inline constexpr int kChannelSlots = 24;
// Register targets a channel or a cage can address (4 bits on the wire).
inline constexpr int kTargets = 16;

}  // namespace bertkit
