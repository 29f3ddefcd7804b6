// Phase codes per unit interval of each measurement family: one figure for the line-rate
// operations (PhaseStepPs) and for the eye, bathtub and fast-diamond conversions alike.
//
// The calibrated-step family (5816, 5853, 5968) scans 64 columns of a 65-code unit
// interval: its eye and diamond conversions divide by 65, so its phase step is
// 1000 / (rate x 65) ps wherever it is set. The standard family has 129 codes per UI.
#pragma once

#include "device/board_types.h"

namespace bertkit {

inline constexpr int kStandardCodesPerUi = 129;
inline constexpr int kCalibratedStepCodesPerUi = 65;

inline int CodesPerUi(const BoardTypeRow& row) {
  return row.calibrated_step ? kCalibratedStepCodesPerUi : kStandardCodesPerUi;
}

}  // namespace bertkit
