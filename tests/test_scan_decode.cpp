// Eye-scan decoding into the layouts, the validity rule, row bounds and the calibrated
// family's vertical scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure/scan_decode.h"

using namespace bertkit::scan;

namespace {

void put_u16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Arrays {
  explicit Arrays(std::size_t n, double fill = -7.0) : x(n, fill), y(n, fill), z(n, fill), m(n, fill) {}
  std::vector<double> x, y, z, m;
};

}  // namespace

TEST(ScanDecode, ValidPointRule) {
  struct Case {
    double z;
    bool valid;
  } cases[] = {{0.0, false}, {1e-12, true}, {0.0799, true}, {0.08, false},
               {0.5, false}, {1.0, true},   {1.0001, false}};
  for (const auto& c : cases) EXPECT_EQ(valid_point(c.z), c.valid) << c.z;
}

TEST(ScanDecode, LayoutAFromRowReplies) {
  // Reply r is grid row r: count of column c at bytes 2c, 2c+1; bytes 256.. are ignored.
  std::vector<uint8_t> raw(256 * 1024, 0xFF);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 128; ++c) put_u16(raw, 1024u * r + 2u * c, static_cast<uint16_t>(r * 200 + c));
  Arrays a(kStandardPoints);
  fill_layout_a(raw.data(), 0.75, 1.5, a.x.data(), a.y.data(), a.z.data(), a.m.data());
  struct Case {
    int r, c;
  } cases[] = {{0, 0}, {0, 127}, {1, 0}, {130, 64}, {255, 127}};
  for (const auto& k : cases) {
    const int e = 128 * k.r + k.c;
    EXPECT_DOUBLE_EQ(a.x[e], (128 - k.c) * 0.75) << k.r << "," << k.c;
    EXPECT_DOUBLE_EQ(a.y[e], k.r * 1.5);
    EXPECT_DOUBLE_EQ(a.z[e], (k.r * 200 + k.c) / 25000.0);
    EXPECT_EQ(a.m[e], a.z[e]);
  }
}

TEST(ScanDecode, NoEyeIsAllOnes) {
  Arrays a(kStandardPoints);
  fill_no_eye(0.75, 1.5, a.x.data(), a.y.data(), a.z.data(), a.m.data());
  EXPECT_DOUBLE_EQ(a.x[128 * 3 + 5], 5 * 0.75);  // X counts up with the column here
  EXPECT_DOUBLE_EQ(a.y[128 * 3 + 5], 3 * 1.5);
  for (int e = 0; e < kStandardPoints; ++e) ASSERT_EQ(a.z[e], 1.0) << e;
  for (int e = 0; e < kStandardPoints; ++e) ASSERT_EQ(a.m[e], 1.0) << e;
}

TEST(ScanDecode, LayoutBFromColumnRepliesLeavesElementZero) {
  // Reply c is grid column c: count of row r at bytes 4r..4r+3.
  std::vector<uint8_t> raw(64 * 1024, 0);
  for (int c = 0; c < 64; ++c)
    for (int r = 0; r < 256; ++r) put_u32(raw, 1024u * c + 4u * r, 0x01000000u * (c % 2) + 100u * r + c);
  Arrays a(kCalibratedPoints);
  fill_layout_b(raw.data(), 1.5, 2.0, a.x.data(), a.y.data(), a.z.data(), a.m.data());
  struct Case {
    int r, c;
  } cases[] = {{0, 0}, {0, 62}, {17, 1}, {255, 31}};
  for (const auto& k : cases) {
    const int e = 64 * k.r + (63 - k.c);
    EXPECT_DOUBLE_EQ(a.x[e], k.c * 1.5) << k.r << "," << k.c;
    EXPECT_DOUBLE_EQ(a.y[e], k.r * 2.0);
    EXPECT_DOUBLE_EQ(a.z[e], (0x01000000u * (k.c % 2) + 100u * k.r + k.c) / 10000.0);
    EXPECT_EQ(a.m[e], a.z[e]);
  }
  for (int r = 0; r < 256; ++r) {
    ASSERT_EQ(a.x[64 * r], -7.0) << r;
    ASSERT_EQ(a.z[64 * r], -7.0) << r;
    ASSERT_EQ(a.m[64 * r], -7.0) << r;
  }
}

TEST(ScanDecode, ParallelColumnFillsOnlyItsColumn) {
  std::vector<uint8_t> counts(1024, 0);
  for (int r = 0; r < 256; ++r) put_u32(counts, 4u * r, 0xFFFFFFFFu - r);
  for (int columns : {128, 64}) {
    Arrays a(256u * columns);
    fill_parallel_column(counts.data(), 5, columns, 0.5, 1.73, a.x.data(), a.y.data(), a.z.data(),
                         a.m.data());
    for (int r = 0; r < 256; ++r) {
      const int e = columns * r + 5;
      ASSERT_DOUBLE_EQ(a.x[e], 2.5);
      ASSERT_DOUBLE_EQ(a.y[e], r * 1.73);
      ASSERT_DOUBLE_EQ(a.z[e], (0xFFFFFFFFu - r) / 10000.0);
      ASSERT_EQ(a.z[e + 1], -7.0);
      ASSERT_EQ(a.m[e - 1], -7.0);
    }
    // A column outside the grid writes nothing.
    Arrays b(256u * columns);
    fill_parallel_column(counts.data(), columns, columns, 0.5, 1.73, b.x.data(), b.y.data(),
                         b.z.data(), b.m.data());
    for (double v : b.z) ASSERT_EQ(v, -7.0);
  }
}

TEST(ScanDecode, RowBoundsAndScale) {
  struct Point {
    int row, element;
    double z;
  };
  struct Case {
    std::vector<Point> points;
    int first, last;
    double scale;  // amplitude 400 mV, attenuator factor 2, previous scale 1.0
  } cases[] = {
      {{}, 0, 0, 1.0},                                   // nothing valid: scale kept
      {{{20, 10, 1e-3}, {220, 50, 1.0}}, 20, 220, 1.0},  // 400 / 2 / 200
      {{{20, 10, 1e-3}, {20, 50, 1e-3}}, 20, 20, 1.0},   // one row only: kept
      {{{90, 10, 1e-3}}, 90, 0, 1.0},                    // a single point: kept
      {{{30, 0, 1e-3}, {40, 1, 1e-3}, {140, 63, 1e-3}}, 40, 140, 2.0},  // element 0 ignored
      {{{30, 5, 0.5}, {40, 1, 1e-3}, {240, 63, 1e-3}}, 40, 240, 1.0},  // 0.5 is not valid
  };
  for (const auto& c : cases) {
    std::vector<double> m(kCalibratedPoints, 0.0);
    for (const auto& p : c.points) m[64 * p.row + p.element] = p.z;
    const RowBounds b = valid_row_bounds(m.data());
    EXPECT_EQ(b.first, c.first);
    EXPECT_EQ(b.last, c.last);
    EXPECT_DOUBLE_EQ(eye_scale(400.0, 2.0, b, 1.0), c.scale) << c.first << ".." << c.last;
  }
  // An attenuator factor of 0 counts as 1; no amplitude (no output level recorded) or one
  // that is not a number gives no scale.
  EXPECT_DOUBLE_EQ(eye_scale(400.0, 0.0, {20, 220}, 1.0), 2.0);
  EXPECT_DOUBLE_EQ(eye_scale(0.0, 1.0, {20, 220}, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(eye_scale(-400.0, 1.0, {20, 220}, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(eye_scale(std::nan(""), 1.0, {20, 220}, 1.5), 1.5);
}

TEST(ScanDecode, RescaleTouchesValidPointsOfElementsOneTo63) {
  std::vector<double> z(kCalibratedPoints, 0.0), y(kCalibratedPoints, -1.0);
  z[64 * 10 + 0] = 1e-3;   // element 0: never rescaled
  z[64 * 10 + 1] = 1e-3;
  z[64 * 11 + 63] = 1.0;
  z[64 * 12 + 7] = 0.5;    // not valid
  rescale_rows(z.data(), 2.5, y.data());
  EXPECT_EQ(y[64 * 10 + 0], -1.0);
  EXPECT_DOUBLE_EQ(y[64 * 10 + 1], 25.0);
  EXPECT_DOUBLE_EQ(y[64 * 11 + 63], 27.5);
  EXPECT_EQ(y[64 * 12 + 7], -1.0);
  EXPECT_EQ(y[64 * 13 + 7], -1.0);
}
