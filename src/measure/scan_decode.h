// Eye-scan decoding: the instrument's scan replies turned into the host's three parallel
// arrays (X in ps, Y in mV, Z error ratio) and the device's copy of Z. Pure computation.
//
// The grid has 256 rows (voltage offset codes) and, per family, 128 phase columns
// (standard) or 64 (calibrated-step boards). Four layouts:
//   A  single-channel, standard:    element 128 r + c,        X = (128 - c) step, Z = u16 / 25000
//   B  single-channel, calibrated:  element 64 r + (63 - c),  X = c step (c = 0..62), Z = u32 / 10000
//   C  parallel, standard:          element 32768 j + 128 r + c, X = c step, Z = u32 / 10000
//   D  parallel, calibrated:        element 16384 j + 64 r + c,  X = c step, Z = u32 / 10000
// Row-format replies (A) are one grid row each: 128 little-endian u16 counts in bytes 0-255.
// Column-format replies (B, C, D) are one grid column each: 256 little-endian u32 counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bertkit::scan {

inline constexpr int kRows = 256;
inline constexpr int kStandardColumns = 128;
inline constexpr int kCalibratedColumns = 64;
inline constexpr int kBlockBytes = 1024;
inline constexpr int kStandardPoints = kRows * kStandardColumns;      // 32768
inline constexpr int kCalibratedPoints = kRows * kCalibratedColumns;  // 16384

// A grid point counts as valid when its error ratio is non-zero and either below 0.08 or
// exactly 1.0.
inline bool valid_point(double z) { return z != 0.0 && (z < 0.08 || z == 1.0); }

uint16_t u16_le(const uint8_t* p);
uint32_t u32_le(const uint8_t* p);

// Layout A from 256 row-format replies (256 x 1024 bytes). `matrix` (32768) receives Z.
void fill_layout_a(const uint8_t* raw, double phase_step, double vertical_step, double* x,
                   double* y, double* z, double* matrix);
// The standard family's "no eye" answer: X = c step, Y = r vertical step, Z = 1.0 everywhere,
// and every matrix element 1.0.
void fill_no_eye(double phase_step, double vertical_step, double* x, double* y, double* z,
                 double* matrix);

// Layout B from 64 column-format replies (64 x 1024 bytes); columns 0..62 are used and
// element 0 of every row is left as it was (in the caller's arrays and in `matrix`).
void fill_layout_b(const uint8_t* raw, double phase_step, double step, double* x, double* y,
                   double* z, double* matrix);

// One column of layout C or D for one channel's block: `counts` are the column's 256 u32
// counts (row r at bytes 4r..4r+3), `columns` is 128 (C) or 64 (D); x, y, z and matrix point
// at the channel's block.
void fill_parallel_column(const uint8_t* counts, int column, int columns, double phase_step,
                          double step, double* x, double* y, double* z, double* matrix);

// First and last rows holding a valid point of a 64-element-row matrix, visiting rows 0..255
// and within a row elements 63 down to 1: the first valid point sets first, every later
// valid point sets last. Both 0 when no point is valid.
struct RowBounds {
  int first = 0;
  int last = 0;
};
RowBounds valid_row_bounds(const double* matrix);

// mV per row of a calibrated-step eye: amplitude / attenuator factor / (last - first). A
// factor of 0 counts as 1. When the valid rows span nothing (last = first, or a single valid
// point, which leaves last at 0 below first) the quotient has no meaning, and an amplitude
// that is not above 0 (no output level recorded) gives no scale: `previous` is returned and
// the scale is kept.
double eye_scale(double amplitude, double attenuator, RowBounds bounds, double previous);

// Every valid point (elements 63..1 of each 64-element row) gets Y = row x scale.
void rescale_rows(const double* z, double scale, double* y);

}  // namespace bertkit::scan
