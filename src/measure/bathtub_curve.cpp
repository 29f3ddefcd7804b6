// Response decoding, count scalings, shape check, clean-up and crossings of bathtubs.
#include "measure/bathtub_curve.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace bertkit::bathtub {
namespace {

uint32_t read_le(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// log10 of a BER, with a BER of 0 read as 0 ("no value"). An acquisition's shape check,
// clean-up and second shape check take the logarithms of the same few dozen values, so
// the last ones are kept per thread, by the value's bits (exactly what log10 gave).
double log_or_zero(double ber) {
  if (!(ber > 0.0)) return 0.0;
  struct Memo {
    uint64_t bits[64];  // 0 (the bits of +0.0) is no positive BER: an empty slot
    double value[64];
  };
  static thread_local Memo memo{};
  uint64_t bits = 0;
  std::memcpy(&bits, &ber, sizeof bits);
  const std::size_t slot = static_cast<std::size_t>((bits ^ (bits >> 23) ^ (bits >> 41)) & 63u);
  if (memo.bits[slot] == bits) return memo.value[slot];
  const double v = std::log10(ber);
  memo.bits[slot] = bits;
  memo.value[slot] = v;
  return v;
}

struct Sample {
  double x, log_ber;
};

}  // namespace

double StandardPairBer(uint16_t count, uint16_t multiplier) {
  const double m = multiplier <= 1 ? 1.0 : multiplier * 10.0;
  return count / m / kBitsPerGateUnit;
}

void DecodeStandardPairs(const uint8_t* block, int points, double ber[]) {
  for (int i = 0; i < points; ++i) {
    const uint8_t* p = block + 4 * i;
    ber[i] = StandardPairBer(static_cast<uint16_t>(read_le(p, 2)),
                             static_cast<uint16_t>(read_le(p + 2, 2)));
  }
}

void DecodeStandardPairBits(const uint8_t* block, int points, double bits[]) {
  for (int i = 0; i < points; ++i) {
    const auto multiplier = static_cast<uint16_t>(read_le(block + 4 * i + 2, 2));
    bits[i] = (multiplier <= 1 ? 1.0 : multiplier * 10.0) * kBitsPerGateUnit;
  }
}

void DecodeCounts(const uint8_t* bytes, int width, int points, double divisor, double ber[]) {
  const double d = divisor == 0.0 ? 1.0 : divisor;
  for (int i = 0; i < points; ++i) ber[i] = read_le(bytes + width * i, width) / d;
}

// Both checks and the clean-up walk each half once, keeping only the neighbour they compare
// with: no list is built, and each point's logarithm is taken once per walk.

bool ShapeCheck(const double ber[], const double x[], int n) {
  const int h = n / 2;
  // The slopes between neighbouring non-zero points of one half, walked in `order`
  // (+1: the left half from the outside in; -1: the right half from the outside in).
  struct Walk {
    bool have_point = false, have_slope = false;
    Sample last{};
    double last_slope = 0.0;
    int wrong = 0;  // rising steps on the left, falling ones on the right
    int drops = 0;
    void add(double x, double ber, bool left) {
      const Sample s{x, log_or_zero(ber)};
      if (have_point) {
        const double slope = (s.log_ber - last.log_ber) / (s.x - last.x);
        wrong += left ? slope >= 0.0 : slope <= 0.0;
        if (have_slope) {
          const double prev = std::fabs(last_slope), cur = std::fabs(slope);
          const double change = cur < prev ? std::fabs(cur - prev) * 100.0 / prev : 1.0;
          drops += change >= 40.0;
        }
        last_slope = slope;
        have_slope = true;
      }
      last = s;
      have_point = true;
    }
  };
  Walk left, right;
  for (int i = 0; i < h; ++i)
    if (ber[i] != 0.0) left.add(x[i], ber[i], true);
  for (int i = n - 1; i > h; --i)
    if (ber[i] != 0.0) right.add(x[i], ber[i], false);
  if (left.wrong > 3 || right.wrong > 3) return false;
  return left.drops + right.drops < 7;
}

void Cleanup(double ber[], double x[], int n) {
  if (n <= 0) return;
  const int h = n / 2;
  // Point k of a half (walking outwards-in) is dropped when its slope from point k-1 has
  // the wrong sign; the neighbours are taken as they were before anything was dropped.
  // Both halves are compacted in place: a kept point never moves past its own entry, and
  // each walk holds the original neighbour it compares with.
  //
  // Left half, entries 0..h-1 outwards-in: kept point k (k >= 1) goes to entry k.
  int l = 0;
  double prev_x = 0.0, prev_log = 0.0;
  for (int i = 0; i < h; ++i) {
    const double xi = x[i], bi = ber[i], log_i = log_or_zero(bi);
    bool marked = false;
    if (i >= 1 && prev_log != 0.0 && log_i != 0.0) marked = (log_i - prev_log) / (xi - prev_x) >= 0.0;
    prev_x = xi, prev_log = log_i;
    if (marked) continue;
    if (l >= 1) ber[l] = bi, x[l] = xi;
    ++l;
  }
  // Right half, entries n-1..h+1 outwards-in; its kept points are stored after the centre
  // entry innermost first, so it is walked from the inside out, each point compared with
  // its outer neighbour (read before anything is written there).
  int at = l + 1;
  if (h + 1 < n) {
    double next_x = x[h + 1], next_ber = ber[h + 1], next_log = log_or_zero(next_ber);
    for (int i = h + 1; i < n; ++i) {
      const double xi = next_x, bi = next_ber, log_i = next_log;
      bool marked = false;
      if (i + 1 < n) {
        next_x = x[i + 1], next_ber = ber[i + 1], next_log = log_or_zero(next_ber);
        if (next_log != 0.0 && log_i != 0.0) marked = (log_i - next_log) / (xi - next_x) <= 0.0;
      }
      if (marked) continue;
      ber[at] = bi, x[at] = xi;
      ++at;
    }
  }
  // Entry 0, the centre entry l and everything after the right half hold nothing.
  ber[0] = x[0] = 0.0;
  if (l < n) ber[l] = x[l] = 0.0;
  for (int i = at; i < n; ++i) ber[i] = x[i] = 0.0;
}

double CrossingInterpolation(double x1, double y1, double x2, double y2, double y) {
  const double m = (y2 - y1) / (x2 - x1);
  if (m == 0.0 || !std::isfinite(m)) return x1;
  const double b = y1 - m * x1;
  return (y - b) / m;
}

Crossings FindCrossings(const double entries[], double ber, int left_last, int right_first,
                        int right_fail) {
  const double* b = entries + 1;
  Crossings c;
  c.fail = right_fail;
  c.high = right_fail;
  for (int i = 1; i <= left_last; ++i) {
    if (b[i - 1] >= ber && ber >= b[i] && b[i] != 0.0) {
      c.low = CrossingInterpolation(i, b[i - 1], i + 1, b[i], ber);
      if (c.low == -1.0) c.low = 0.0;
      break;
    }
  }
  for (int i = right_first; i >= 2; --i) {
    if (b[i - 1] >= ber && ber >= b[i - 2] && b[i - 2] != 0.0) {
      c.high = CrossingInterpolation(i, b[i - 1], i - 1, b[i - 2], ber);
      if (c.high == -1.0) c.high = right_fail;
      break;
    }
  }
  return c;
}

}  // namespace bertkit::bathtub
