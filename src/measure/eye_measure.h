// Eye openings read off a channel's eye matrix at an error-ratio threshold. Pure computation.
#pragma once

namespace bertkit::eye {

struct Opening {
  double left = 0, right = 0, bottom = 0, top = 0;
};

// Standard family, rows of 128. Columns: the first (p) and last (q) column where some row
// 103..152 is below the threshold (64 when none). Rows over the central columns 52..75:
// bottom row = first row with a value below the threshold (0 if none), top row = the first
// row from 129 up with a value above it, minus one (256 if none). Returns 0 with the raw
// values (left = q, right = p, rows unconverted) when p = q = 64 and both rows are 128;
// otherwise 1 with left/right in ps from the eye centre's column and bottom/top in mV.
int standard_opening(const double* matrix, double threshold, double line_rate,
                     double vertical_step, Opening* out);

// Calibrated-step family, rows of 64: p and q over columns 0..63 rows 103..152 counting only
// non-zero values below the threshold (32 when none); bottom and top from the first and last
// row holding a non-zero value below 10 x threshold or exactly 1.0 (elements 63..1), kept as
// they were in `out` when no point qualifies. `step` is the mV per row already halved where
// the board halves it. Returns 1.
int calibrated_opening(const double* matrix, double threshold, double line_rate, double step,
                       Opening* out);

}  // namespace bertkit::eye
