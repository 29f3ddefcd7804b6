// Response decoding, count scalings, shape check, clean-up and crossings of bathtubs.
#include "measure/bathtub_curve.h"

#include <cmath>
#include <vector>

namespace bertkit::bathtub {
namespace {

uint32_t read_le(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// log10 of a BER, with a BER of 0 read as 0 ("no value").
double log_or_zero(double ber) { return ber > 0.0 ? std::log10(ber) : 0.0; }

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

bool ShapeCheck(const double ber[], const double x[], int n) {
  const int h = n / 2;
  std::vector<Sample> left, right;
  for (int i = 0; i < h; ++i)
    if (ber[i] != 0.0) left.push_back({x[i], log_or_zero(ber[i])});
  for (int i = n - 1; i > h; --i)
    if (ber[i] != 0.0) right.push_back({x[i], log_or_zero(ber[i])});

  auto slopes = [](const std::vector<Sample>& s) {
    std::vector<double> out;
    for (std::size_t k = 1; k < s.size(); ++k)
      out.push_back((s[k].log_ber - s[k - 1].log_ber) / (s[k].x - s[k - 1].x));
    return out;
  };
  std::vector<double> sl = slopes(left), sr = slopes(right);
  int rising_left = 0, falling_right = 0;
  for (double s : sl) rising_left += s >= 0.0;
  for (double s : sr) falling_right += s <= 0.0;
  if (rising_left > 3 || falling_right > 3) return false;

  int drops = 0;
  for (const auto* list : {&sl, &sr}) {
    for (std::size_t k = 1; k < list->size(); ++k) {
      const double prev = std::fabs((*list)[k - 1]), cur = std::fabs((*list)[k]);
      const double change = cur < prev ? std::fabs(cur - prev) * 100.0 / prev : 1.0;
      drops += change >= 40.0;
    }
  }
  return drops < 7;
}

void Cleanup(double ber[], double x[], int n) {
  const int h = n / 2;
  struct Entry {
    double x, ber;
  };
  // Marks point k of a half (walking outwards-in) whose slope from point k-1 has the
  // wrong sign; the neighbours are taken as they were before any marking.
  auto keep = [](const std::vector<Entry>& half, bool left) {
    std::vector<Entry> kept;
    for (std::size_t k = 0; k < half.size(); ++k) {
      bool marked = false;
      if (k >= 1) {
        const double a = log_or_zero(half[k - 1].ber), b = log_or_zero(half[k].ber);
        if (a != 0.0 && b != 0.0) {
          const double slope = (b - a) / (half[k].x - half[k - 1].x);
          marked = left ? slope >= 0.0 : slope <= 0.0;
        }
      }
      if (!marked) kept.push_back(half[k]);
    }
    return kept;
  };
  std::vector<Entry> left, right;
  for (int i = 0; i < h; ++i) left.push_back({x[i], ber[i]});
  for (int i = n - 1; i > h; --i) right.push_back({x[i], ber[i]});
  left = keep(left, true);
  right = keep(right, false);

  for (int i = 0; i < n; ++i) ber[i] = x[i] = 0.0;
  const int l = static_cast<int>(left.size());
  for (int k = 1; k < l; ++k) {
    ber[k] = left[static_cast<std::size_t>(k)].ber;
    x[k] = left[static_cast<std::size_t>(k)].x;
  }
  // The right half resumes after the centre entry, which belongs to neither half: a
  // bathtub with nothing to remove keeps every point at its own phase.
  int at = l + 1;
  for (auto it = right.rbegin(); it != right.rend(); ++it, ++at) {
    ber[at] = it->ber;
    x[at] = it->x;
  }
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
