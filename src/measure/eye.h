// State of the eye-scan area in the device object: the eye matrix of every channel, the
// scan buffers, the mask test's point lists and the PAM4 histogram reply.
//
// The buffers are large (an eye matrix is 256 x 128 doubles per channel) and carry no
// initializer: static storage starts zeroed and costs nothing resident until a scan
// writes it.
#pragma once

#include <array>
#include <cstdint>

#include "device/slots.h"
#include "measure/scan_decode.h"

namespace bertkit {

inline constexpr int kEyeChannels = kTargets;  // channels that keep an eye matrix
inline constexpr int kParallelChannels = 4;    // channels 0..3 of a parallel scan
inline constexpr int kHistogramBins = 160;

struct EyeState {
  // Z of each channel's last acquisition, in the element order of the caller's arrays
  // (rows of 64 elements on the calibrated-step family).
  std::array<std::array<double, scan::kStandardPoints>, kEyeChannels> EyeMatrix;
  // The replies of a single-channel scan: 256 row blocks or 64 column blocks.
  std::array<uint8_t, scan::kRows * scan::kBlockBytes> RawScanBuffer;
  // Parallel scans: per channel the replies of the columns, column-major (column k at
  // 1024 k: 256 u32 counts by row).
  std::array<std::array<uint8_t, scan::kStandardColumns * scan::kBlockBytes>, kParallelChannels>
      ParallelCounts;
  // The valid points of the last mask test.
  std::array<double, scan::kStandardPoints> MaskX, MaskY;
  // The reply of the last PAM4 histogram read.
  std::array<uint8_t, scan::kBlockBytes> HistogramReply;
};

}  // namespace bertkit
