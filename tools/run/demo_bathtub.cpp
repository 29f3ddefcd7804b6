#include "run/demo_bathtub.h"

#include <cstdio>
#include <mutex>

#include "run/bathtub_run.h"
#include "errors.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"

namespace bkcli {

void demo_bathtub_step(const Session& session, bertsim::Server& simulator, int channel, bool text,
                       Json& doc, Progress& progress) {
  constexpr const char* kFile = "demo-bathtub.svg";
  // The truth beside the fit: the RJ and DJ the simulator was given when it runs its ideal
  // model; with the physical link (ISI, the pattern's own transitions) the model's own
  // prediction, what a dual-Dirac fit of its exact bathtub returns, and its exact total
  // jitter at 1e-12.
  double given_rj = 0, given_dj = 0, given_tj = 0;
  const char* truth = "given";
  {
    std::lock_guard<std::mutex> lock(simulator.firmware().mutex());
    auto& fw = simulator.firmware();
    if (auto* links = fw.find<bertsim::LinkStateModel>()) {
      given_rj = links->at(channel).intrinsic.rj_ps;
      given_dj = links->at(channel).intrinsic.dj_ps;
      given_tj = given_dj + 14.069 * given_rj;
    }
    const auto* scans = fw.find<bertsim::ScanModel>();
    if (scans != nullptr && !scans->ideal())
      if (const auto p = scans->prediction(fw, channel); p && p->jitter_valid) {
        given_rj = p->rj_ps, given_dj = p->dj_ps, given_tj = p->tj_1e12_ps;
        truth = "model prediction";
      }
  }
  if (text) std::printf("\n6. Bathtub of channel %d and its dual-Dirac fit\n", channel);
  try {
    BathtubRequest r;
    r.channel = channel;
    const BathtubRun b = run_bathtub(session, r, progress);
    const bool written = svg::write_file(kFile, svg::render(bathtub_plot(b)));
    Json j = bathtub_json(b);
    j.erase("points");
    j["svg"] = written ? Json(kFile) : Json(nullptr);
    j["simulator"] = {{"rj_rms_ps", given_rj}, {"dj_ps", given_dj}, {"at_ber", 1e-12}, {"tj_ps", given_tj}, {"truth", truth}};
    doc["bathtub"] = j;
    if (!text) return;
    if (!b.fit) {
      std::printf("  no dual-Dirac fit: the curve is not a bathtub the model fits\n");
    } else {
      // The fitted figures to the digits the phase step supports; the simulator's are exact.
      const int d = fit_decimals(b);
      Table t({"", "fitted", std::string("simulator (") + truth + ")"});
      t.add({"RJ (rms)", format_fixed(b.fit->rj, d) + " ps", format_fixed(given_rj, 3) + " ps"});
      t.add({"DJ", format_fixed(b.fit->dj, d) + " ps", format_fixed(given_dj, 3) + " ps"});
      t.add({"TJ @ 1e-12", format_fixed(b.fit->tj_1e12, d) + " ps",
             format_fixed(given_tj, 3) + " ps"});
      t.print(2);
      // One phase step is 1/129 of the unit interval; tails narrower than that are seen at
      // one or two points each, and the fit cannot resolve their slope.
      const auto rates = session_line_rates(session);
      const double rate = rates.empty() ? 0.0 : rates[static_cast<std::size_t>(channel)];
      const double step = rate > 0 ? 1000.0 / rate / 129.0 : 0.0;
      if (step > 0 && given_rj < 1.3 * step)
        std::printf(
            "  (an RJ below about 1.3 phase steps, %.2f ps here, is not resolved: the\n"
            "  tails are only a point or two wide; try --rj 1.5)\n",
            1.3 * step);
    }
    std::printf("  plot           %s\n",
                written ? kFile : "not written (cannot create demo-bathtub.svg here)");
  } catch (const Failure& f) {
    doc["bathtub"] = {{"channel", channel}, {"failure", f.what()}};
    if (text) std::printf("  %s\n", f.what());
  }
}

}  // namespace bkcli
