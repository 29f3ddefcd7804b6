/*
 * Moves the board to the other of two line rates and counts errors there. The rate read first
 * picks the target, set_line_rate applies it while the temporary clock profiles exist, and the
 * rates are read again for the BER run. doc gets its line_rate entry on a reported failure as well
 * as on success.
 */
#include "run/demo_rate.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "run/ber_run.h"
#include "run/rate_setter.h"
#include "sim/firmware/clock_model.h"

namespace bkcli {

void demo_rate_step(const Session& session, const std::vector<int>& channels, bool text, Json& doc,
                    Progress& progress) {
  const std::vector<double> before = session_line_rates(session);
  RateRequest req;
  // Both values are exact in binary, so == is reliable: a first channel at 25.78125 goes to
  // 10.3125, and another rate or an empty list goes to 25.78125.
  req.rate1 = req.rate2 = !before.empty() && before.front() == 25.78125 ? 10.3125 : 25.78125;
  if (text) std::printf("\n7. Line rate changed to %.10g Gbit/s, then 1 s of real-time BER\n", req.rate1);
  Json j{{"from_gbps", before.empty() ? Json(nullptr) : json_number(before.front())}, {"to_gbps", req.rate1}};

  // The simulator's own clock profiles (simulator images, not clock-chip data).
  const auto dir = std::filesystem::temp_directory_path() / ("bertkit_demo_clk_" + std::to_string(::getpid()));
  progress.show("writing the simulator's clock profiles ...");
  if (!bertsim::write_profiles(dir.string()).empty()) req.profiles = dir.string() + "/";
  progress.show("changing the line rate ...");
  const RateResult set = set_line_rate(session, req);
  progress.clear();
  std::error_code ec;
  // The profiles may go only after set_line_rate has returned; this overload reports a failed
  // removal in ec instead of throwing.
  std::filesystem::remove_all(dir, ec);
  j["function"] = set.function;
  if (!set.ok) {
    j["failure"] = set.failure;
    doc["line_rate"] = j;
    if (text) std::printf("  %s\n", set.failure.c_str());
    return;
  }
  const std::vector<double> after = session_line_rates(session);
  RealTimeView view;
  view.seconds = 1;
  const RealTimeRun rt = real_time_ber(session, channels, after, view);
  note_unlocked(session, rt.samples);
  j["real_time"] = Json::array();
  for (const auto& c : rt.final) j["real_time"].push_back(count_json(c));
  doc["line_rate"] = j;
  if (!text) return;
  std::printf("  set by         %s\n", set.function.c_str());
  if (!rt.final.empty()) count_table(rt.final).print(2);
  if (!rt.failure.empty()) std::printf("  %s\n", rt.failure.c_str());
}

}  // namespace bkcli
