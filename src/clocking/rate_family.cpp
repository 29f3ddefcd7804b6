// The line rate set through the export of the board's family: which export serves a board
// is a trait of its board-type row (rate_family), so host programs need no table of their
// own. The call made is kept as text for the host to show.
#include <cmath>
#include <cstdio>
#include <string>

#include "clocking/line_rate.h"
#include "device/device.h"

namespace bertkit {
namespace {

// Ten significant digits with trailing zeros dropped, so 25.78125 reads "25.78125" and 25 reads
// "25". The longest text %.10g can give, sign and exponent included, fits well within 32 bytes.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Arguments arrive already as text and are joined with ", " between them; the flag keeps the
// separator off the first one. Name f with arguments 25 and 0 gives "f(25, 0)".
std::string call_text(const char* name, std::initializer_list<std::string> args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  for (const auto& a : args) {
    s += (first ? "" : ", ") + a;
    first = false;
  }
  return s + ")";
}

// These are the families whose case in SetLineRateForBoard passes r2 on. For the others a
// differing second rate is refused, since it would otherwise be dropped silently.
bool takes_second_rate(LineRateFamily f) {
  return f == LineRateFamily::kPair || f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2;
}
// Families programmed one channel pair at a time. They alone accept a pair of 0 or 1, and they
// share the loop at the end of the switch.
bool per_pair(LineRateFamily f) { return f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2; }

}  // namespace

// Checks every argument against the board's family first, then makes the one matching call, or one
// per channel pair. A refusal sets an error, returns 0 and leaves LastFamilyCall empty, so no text
// appears for a call that was not made. The text is stored before the call, so it is there for a
// call that fails too.
int DODodi_VAZ::SetLineRateForBoard(int pair, double rate, double second_rate, int source, double ppm) {
  LineRate.LastFamilyCall.clear();
  const LineRateFamily family = board().rate_family;
  // Written as !(rate > 0) so that NaN is refused along with zero and negative rates.
  if (!(rate > 0) || !std::isfinite(rate) || std::isnan(second_rate) || !std::isfinite(ppm)) {
    Hw.set_error(ErrorCode::kBadArgument, "a line rate wants a positive number of Gbit/s and a finite ppm");
    return 0;
  }
  // A second rate of zero or less means "same as the first": 25.78125 with 0 gives 25.78125 for
  // both. An infinite one passes the test above and is caught just below.
  const double r2 = second_rate > 0 ? second_rate : rate;
  if (!std::isfinite(r2)) {
    Hw.set_error(ErrorCode::kBadArgument, "a line rate wants a positive number of Gbit/s and a finite ppm");
    return 0;
  }
  // Only a differing second rate is refused, so a caller may pass the same rate twice, or 0, on
  // any family.
  if (r2 != rate && !takes_second_rate(family)) {
    Hw.set_error(ErrorCode::kUnsupported, "board type %d takes one line rate for every channel", BoardType);
    return 0;
  }
  // A pair of -1 stands for every channel and is the one value that all families accept.
  if (pair != -1 && !per_pair(family)) {
    Hw.set_error(ErrorCode::kUnsupported, "board type %d sets its line rate for every channel, not per channel pair",
                 BoardType);
    return 0;
  }
  if (per_pair(family) && pair != -1 && pair != 0 && pair != 1) {
    Hw.set_error(ErrorCode::kBadArgument, "channel pair %d: the pairs are 0 (channels 0-1) and 1 (channels 2-3)",
                 pair);
    return 0;
  }
  if (ppm != 0 && family != LineRateFamily::kPlanned) {
    Hw.set_error(ErrorCode::kUnsupported, "board type %d does not plan its clock: no ppm offset", BoardType);
    return 0;
  }
  const std::string r = num(rate), s = std::to_string(source);
  std::string& made = LineRate.LastFamilyCall;
  switch (family) {
    case LineRateFamily::kPlanned: {
      // The planned output frequency: the rate over 82.5 above 17.5 Gbit/s, else over 33.
      const double f_hz = (rate > 17.5 ? rate / 82.5 : rate / 33) * 1e9;
      // The ppm become whole hertz at the output frequency: 25.78125 / 82.5 gives 312.5 MHz, where
      // 100 ppm is 31250 Hz. 10.3125 / 33 gives the same 312.5 MHz.
      const double offset = std::round(f_hz * ppm / 1e6);
      // Must come before the cast, because converting a double outside the range of int is
      // undefined. The negated form also refuses NaN, which arises when a huge rate overflows f_hz
      // to infinity and ppm is 0.
      if (!(std::fabs(offset) <= 2147483647.0)) {
        Hw.set_error(ErrorCode::kBadArgument, "an offset of %g ppm is outside the planner's range", ppm);
        return 0;
      }
      const int offset_hz = static_cast<int>(offset);
      // The test is on the rounded hertz, not on ppm: 0.001 ppm of 312.5 MHz is 0.3125 Hz, which
      // rounds to 0 and takes this path. Any other offset needs the PPM call, as this one takes
      // the rate alone.
      if (board().own_planned_export && offset_hz == 0) {
        made = call_text("APILineRateConfiguration_5413", {r});
        return LineRateConfiguration_5413(rate);
      }
      made = call_text("APILineRateConfigurationPPM", {r, std::to_string(offset_hz)});
      return LineRateConfigurationPPM(rate, offset_hz);
    }
    case LineRateFamily::kProfile:
      made = call_text("APILineRateConfiguration_5891", {r});
      return LineRateConfiguration_5891(rate);
    case LineRateFamily::kPair:
      made = call_text("APILineRateConfiguration_5388", {r, num(r2)});
      return LineRateConfiguration_5388(rate, r2);
    case LineRateFamily::kOptions:
      made = call_text("APILineRateConfiguration_04", {r, "0", "0", "0", "0", s, "0", "0", "0"});
      return LineRateConfiguration_04(rate, 0, 0, 0, 0, source, 0, 0, 0);
    case LineRateFamily::kSundrae:
      // Input selection 1: the clock source given, no secondary clock value.
      made = call_text("APILineRateConfiguration_Sundrae", {r, "0", "0", "0", "0", s, "1", "0", "0", "0"});
      return LineRateConfiguration_Sundrae(rate, 0, 0, 0, 0, source, 1, 0, 0, 0);
    case LineRateFamily::kEvb:
      made = call_text("APILineRateConfiguration61EVB", {r, s});
      return LineRateConfiguration61EVB(rate, source);
    case LineRateFamily::k8W:
      made = call_text("APILineRateConfigurationBert8W", {r, s});
      return LineRateConfigurationBert8W(rate, source);
    case LineRateFamily::k61M:
    case LineRateFamily::k61Mrv2: {
      int ok = 1;
      for (int p = 0; p < 2 && ok; ++p) {
        // With pair -1 both passes run; with 0 or 1 the other pass is skipped and that pair keeps
        // its setting.
        if (pair >= 0 && p != pair) continue;
        // With both pairs made, the text holds two calls separated by "; ".
        if (!made.empty()) made += "; ";
        if (family == LineRateFamily::k61M) {
          // The 61M takes its dividers from the caller: the board's built-in rule.
          const int d1 = DefaultDivider61M(rate), d2 = DefaultDivider61M(r2);
          made += call_text("APILineRateConfigurationBert61M",
                            {std::to_string(p), r, num(r2), s, std::to_string(d1), std::to_string(d2)});
          // The result is reduced to 1 or 0 before the &=, since a bitwise and of 1 with a return
          // value of 2 would give 0. A failure on pair 0 ends the loop, so pair 1 is then not
          // attempted.
          ok &= LineRateConfigurationBert61M(p, rate, r2, source, d1, d2) != 0 ? 1 : 0;
        } else {
          made += call_text("APILineRateConfigurationBert61Mrv2", {std::to_string(p), r, num(r2), s, "0"});
          ok &= LineRateConfigurationBert61Mrv2(p, rate, r2, source, 0) != 0 ? 1 : 0;
        }
      }
      return ok;
    }
    // Leaves the switch for the plain call below, which takes just the rate and the clock source.
    case LineRateFamily::kGeneric:
      break;
  }
  made = call_text("APILineRateConfiguration", {r, s});
  return LineRateConfiguration(rate, source);
}

}  // namespace bertkit
