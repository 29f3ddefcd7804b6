#include "run/rate_setter.h"

#include <cmath>
#include <cstdio>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "boards.h"

namespace bkcli {
namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The 61M's built-in divider rule (the board divides its clock by it).
int divider_61m(double r) { return r <= 3 ? 16 : r <= 5 ? 32 : r <= 15 ? 66 : 100; }

}  // namespace

bool planner_board(int board_type) { return board_kind(board_type).planned_clock; }

RateResult set_line_rate(const Session& session, const RateRequest& q) {
  const unsigned char ix = session.index();
  const int board = session.board_type();
  RateResult res;
  if (!q.profiles.empty()) APIConfigureApplication(ix, q.profiles.c_str(), "", "", 0, 0);
  const std::string r1 = num(q.rate1), r2 = num(q.rate2), s = std::to_string(q.source);
  int ok = 0;
  if (planner_board(board)) {
    const double f_hz = (q.rate1 > 17.5 ? q.rate1 / 82.5 : q.rate1 / 33) * 1e9;
    res.offset_hz = static_cast<int>(std::lround(f_hz * q.ppm / 1e6));
    if (board == 5413 && res.offset_hz == 0) {
      res.function = "APILineRateConfiguration_5413(" + r1 + ")";
      ok = APILineRateConfiguration_5413(ix, q.rate1);
    } else {
      res.function = "APILineRateConfigurationPPM(" + r1 + ", " + std::to_string(res.offset_hz) + ")";
      ok = APILineRateConfigurationPPM(ix, q.rate1, res.offset_hz);
    }
  } else if (board == 5891) {
    res.function = "APILineRateConfiguration_5891(" + r1 + ")";
    ok = APILineRateConfiguration_5891(ix, q.rate1);
  } else if (board == 5388) {
    res.function = "APILineRateConfiguration_5388(" + r1 + ", " + r2 + ")";
    ok = APILineRateConfiguration_5388(ix, q.rate1, q.rate2);
  } else if (board == 5126 || board == 5925) {
    res.function = "APILineRateConfiguration_04(" + r1 + ", 0, 0, 0, 0, " + s + ", 0, 0, 0)";
    ok = APILineRateConfiguration_04(ix, q.rate1, 0, 0, 0, 0, q.source, 0, 0, 0);
  } else if (board == 5519) {
    res.function = "APILineRateConfiguration_Sundrae(" + r1 + ", 0, 0, 0, 0, " + s + ", 1, 0, 0, 0)";
    ok = APILineRateConfiguration_Sundrae(ix, q.rate1, 0, 0, 0, 0, q.source, 1, 0, 0, 0);
  } else if (board == 5306) {
    res.function = "APILineRateConfiguration61EVB(" + r1 + ", " + s + ")";
    ok = APILineRateConfiguration61EVB(ix, q.rate1, q.source);
  } else if (board == 5968) {
    res.function = "APILineRateConfigurationBert8W(" + r1 + ", " + s + ")";
    ok = APILineRateConfigurationBert8W(ix, q.rate1, q.source);
  } else if (board_kind(board).channel_pairs) {
    ok = 1;
    for (int p = 0; p < 2; ++p) {
      if (q.pair >= 0 && p != q.pair) continue;
      const std::string args = std::to_string(p) + ", " + r1 + ", " + r2 + ", " + s;
      if (board == 5816) {
        res.function += std::string(res.function.empty() ? "" : "; ") + "APILineRateConfigurationBert61M(" + args +
                        ", " + std::to_string(divider_61m(q.rate1)) + ", " + std::to_string(divider_61m(q.rate2)) + ")";
        ok &= APILineRateConfigurationBert61M(ix, p, q.rate1, q.rate2, q.source, divider_61m(q.rate1),
                                              divider_61m(q.rate2));
      } else {
        res.function += std::string(res.function.empty() ? "" : "; ") + "APILineRateConfigurationBert61Mrv2(" + args + ", 0)";
        ok &= APILineRateConfigurationBert61Mrv2(ix, p, q.rate1, q.rate2, q.source, 0);
      }
      if (!ok) break;
    }
  } else {
    res.function = "APILineRateConfiguration(" + r1 + ", " + s + ")";
    ok = APILineRateConfiguration(ix, q.rate1, q.source);
  }
  res.ok = ok != 0;
  if (!res.ok) {
    const std::string why = bertkit_last_error(ix);
    res.failure = why.empty() ? res.function + " failed" : why;
  }
  return res;
}

}  // namespace bkcli
