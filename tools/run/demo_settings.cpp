/*
 * Asks for output levels and jitter in physical units through the library, then reads what the
 * simulator generates to set beside them. Each setting call comes before the link_of read that
 * checks it. Results collect in a table and in JSON, and the table is printed only in text mode.
 */
#include "run/demo_settings.h"

#include <cstdio>
#include <mutex>

#include "bertkit/bertkit.h"
#include "sim/physics/link_state.h"

namespace bkcli {
namespace {

// Copies the state while the firmware's mutex is held, so the caller works on a snapshot; without
// a link model it gets a default LinkState.
bertsim::LinkState link_of(bertsim::Server& simulator, int channel) {
  auto& fw = simulator.firmware();
  std::lock_guard<std::mutex> lock(fw.mutex());
  auto* links = fw.find<bertsim::LinkStateModel>();
  return links != nullptr ? links->at(channel) : bertsim::LinkState{};
}

}  // namespace

void demo_settings_step(const Session& session, bertsim::Server& simulator, int channel, bool text,
                        Json& doc, Progress& progress) {
  const unsigned char d = session.index();
  if (text) std::printf("\n8. Output level in mV through the board's calibration, and what the generator puts out\n");
  progress.show("setting output levels ...");
  Json levels = Json::array();
  Table t({"asked (mV)", "generator swing (mV)"});
  for (double mv : {300.0, 600.0}) {
    const bool ok = APIOutputLevel(d, channel, mv) == 1;
    const double swing = link_of(simulator, channel).tx.amplitude_mv;
    levels.push_back({{"asked_mv", mv}, {"swing_mv", ok ? json_number(swing) : Json(nullptr)}});
    t.add({format_fixed(mv, 1), ok ? format_fixed(swing, 1) : "failed"});
  }
  Json j{{"channel", channel}, {"levels", levels}};
  double pairs[20];
  const bool sj = APIOptimizedSJ(d, channel, pairs) == 2;
  // The chain stops at the first call that fails, and j then has no sj key, which the text output
  // below tests.
  if (sj && APISetPMFrequency(d, channel, 25) == 1 && APIPMSJAmplitude(d, channel, 10) == 1)
    j["sj"] = {{"asked_ps", 10.0}, {"hz", 25e6}, {"generator_ps", link_of(simulator, channel).stress.sj_pp_ps}};
  else
    APIUnOptimizedSJ(d, channel);
  progress.clear();
  doc["settings"] = j;
  if (!text) return;
  t.print(2);
  if (j.contains("sj"))
    std::printf("  SJ asked 10 ps p-p at 25 MHz: the generator injects %.2f ps\n",
                j["sj"]["generator_ps"].get<double>());
  else
    std::printf("  (this board has no SJ calibration: no stress in ps)\n");
}

}  // namespace bkcli
