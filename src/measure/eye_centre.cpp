#include "measure/eye_centre.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bertkit {

bool CutEdges(const EyeCut& cut, double ber, double* low, double* high, bool* low_extrapolated,
              bool* high_extrapolated) {
  const QScaleFit& f = cut.fit;
  if (!f.ok()) return false;
  const double above = ber - f.Floor().value, rho = f.Rho().value;
  if (!(above > 0.0) || !(above < rho)) return false;
  const double q = GaussianTailInverse(above / rho);
  if (!std::isfinite(q)) return false;
  *low = f.MuLeft().value + f.RjLeft().value * q;
  *high = f.MuRight().value - f.RjRight().value * q;
  *low_extrapolated = ber < f.deepest_left();
  *high_extrapolated = ber < f.deepest_right();
  return *low < *high;
}

namespace {

// The least BER of 10^-k (k whole) at or above `ber` where the cut is open; 0 if none.
double workable_ber(const EyeCut& cut, double ber) {
  double lo, hi;
  bool a, b;
  for (double t = ber; t < 0.01; t *= 10.0)
    if (CutEdges(cut, t, &lo, &hi, &a, &b)) return t;
  return 0.0;
}

// The cut of one direction whose model BER at the middle of its opening is least, and that
// middle; false when no cut of the direction is open.
bool best_cut(const std::vector<EyeCut>& cuts, bool vertical, double ber, double* middle,
              double* at, double* used, double* opening, double* ber_there) {
  double best = std::numeric_limits<double>::infinity();
  for (const EyeCut& c : cuts) {
    if (c.vertical != vertical || !c.fit.ok()) continue;
    const double b = workable_ber(c, ber);
    double lo, hi;
    bool e1, e2;
    if (!(b > 0.0) || !CutEdges(c, b, &lo, &hi, &e1, &e2)) continue;
    const double mid = 0.5 * (lo + hi);
    const double there = c.fit.BerAt(mid);
    // Least BER first; among equals (every cut error-free to the model) the widest opening.
    if (there < best * (1.0 - 1e-9) || (there <= best * (1.0 + 1e-9) && hi - lo > *opening)) {
      best = there;
      *middle = mid;
      *at = c.at;
      *used = b;
      *opening = hi - lo;
      *ber_there = there;
    }
  }
  return std::isfinite(best);
}

}  // namespace

EyeCentreResult FindEyeCentre(const std::vector<EyeCut>& cuts, double ber) {
  EyeCentreResult r;
  double hx = 0, hat = 0, hb = 0, hw = 0, hber = 0, vy = 0, vat = 0, vb = 0, vh = 0, vber = 0;
  if (!best_cut(cuts, false, ber, &hx, &hat, &hb, &hw, &hber)) {
    r.reason = "no horizontal bathtub of the eye was fitted and open";
    return r;
  }
  if (!best_cut(cuts, true, ber, &vy, &vat, &vb, &vh, &vber)) {
    r.reason = "no vertical bathtub of the eye was fitted and open";
    return r;
  }
  r.ok = true;
  r.x = hx;
  r.y = vy;
  r.ber = std::max(hb, vb);
  r.width = hw;
  r.height = vh;
  r.ber_at_centre = hber;
  return r;
}

std::vector<ContourPoint> EyeContour(const std::vector<EyeCut>& cuts, double ber, double cx,
                                     double cy) {
  std::vector<ContourPoint> out;
  for (const EyeCut& c : cuts) {
    double lo, hi;
    bool elo, ehi;
    if (!CutEdges(c, ber, &lo, &hi, &elo, &ehi)) continue;
    if (c.vertical) {
      out.push_back({c.at, lo, elo});
      out.push_back({c.at, hi, ehi});
    } else {
      out.push_back({lo, c.at, elo});
      out.push_back({hi, c.at, ehi});
    }
  }
  std::sort(out.begin(), out.end(), [&](const ContourPoint& a, const ContourPoint& b) {
    return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
  });
  return out;
}

}  // namespace bertkit
