/*
 * Sets the line rate through the library and reports which call was made and, on failure, why. A
 * clock-profile directory, when given, is handed over before the rate is set. The planned clock's
 * offset is worked out here for the result; the library receives the ppm value itself.
 */
#include "run/rate_setter.h"

#include <cmath>
#include <cstdio>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"

namespace bkcli {

bool planner_board(const Session& s) { return s.board().planned_clock != 0; }

RateResult set_line_rate(const Session& session, const RateRequest& q) {
  const unsigned char ix = session.index();
  RateResult res;
  if (!q.profiles.empty()) APIConfigureApplication(ix, q.profiles.c_str(), "", "", 0, 0);
  // The library picks the export that serves the board's family.
  res.ok = bertkit_set_line_rate(ix, q.pair, q.rate1, q.rate2, q.source, q.ppm) == 1;
  res.function = bertkit_line_rate_call(ix);
  if (planner_board(session)) {
    // 25.78125 / 82.5 and 10.3125 / 33 both give 312.5 MHz, where 100 ppm is 31250 Hz.
    const double f_hz = (q.rate1 > 17.5 ? q.rate1 / 82.5 : q.rate1 / 33) * 1e9;
    res.offset_hz = static_cast<int>(std::lround(f_hz * q.ppm / 1e6));
  }
  if (!res.ok) {
    const std::string why = bertkit_last_error(ix);
    res.failure = why.empty() ? (res.function.empty() ? std::string("setting the line rate") : res.function) + " failed" : why;
  }
  return res;
}

}  // namespace bkcli
