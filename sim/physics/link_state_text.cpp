// The link state as text, for `bertsim --link-state`.
#include <cstdio>

#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"

namespace bertsim {
namespace {

// Formats one or two numbers. A format with a single conversion leaves b unused, which the printf
// rules allow. The result must fit in 95 characters, as snprintf cuts off the rest.
std::string f(const char* format, double a, double b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

// Returns no lines when the firmware holds no LinkStateModel, and stops at kTargets however many
// channels are asked for. The swing and stress printed are those of channel c itself, as a
// generator; link_inputs and prediction take the same number as a receiver and look up the
// generator it sees, so the two halves of a line can describe different transmitters.
std::vector<std::string> link_state_lines(Firmware& fw, int channels) {
  std::vector<std::string> out;
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return out;
  for (int c = 0; c < channels && c < kTargets; ++c) {
    const LinkState& l = links->at(c);
    const auto& tx = l.tx;
    const auto& s = l.stress;
    const auto& rx = l.rx;
    std::string line = "channel " + std::to_string(c) + ": swing " +
                       (tx.level_from_wire ? f("%.1f mV", tx.amplitude_mv) : f("%.1f mV (default)", tx.amplitude_mv)) +
                       f(" (main tap %.2f, ", tx.main_tap) + f("pre %.1f dB, ", tx.pre_emphasis_db) +
                       f("post %.1f dB)", tx.post_emphasis_db);
    line += s.sj_on ? f("; SJ %.2f ps p-p at %.6g Hz", s.sj_pp_ps, s.sj_hz) : "; SJ off";
    line += s.rj_on ? f("; RJ %.2f ps rms", s.rj_rms_ps) : "; RJ off";
    line += s.buj_on ? f("; BUJ %.2f ps p-p at %.6g Hz", s.buj_pp_ps, s.buj_hz) : "; BUJ off";
    line += s.am_on ? f("; AM %.2f mV", s.am_mv) : "; AM off";
    line += s.fm_on ? f("; FM %.3f ppm at %.6g Hz", s.fm_ppm, s.fm_hz) : "; FM off";
    line += rx.dfe_on ? "; DFE " + std::to_string(rx.dfe_value) : "; DFE off";
    line += f("; CTLE %.1f dB; CDR %.2f MHz", rx.ctle_db, rx.cdr_bandwidth_mhz);
    line += f("; skew %.2f ps", rx.skew_ps);
    const auto* scans = fw.find<ScanModel>();
    // With the ideal model the line ends here: loss, pattern and predicted eye belong to the
    // physical link.
    if (scans != nullptr && scans->ideal()) {
      line += "; ideal model";
    } else if (scans != nullptr) {
      const physics::LinkInputs in = link_inputs(fw, c);
      line += f("; channel loss %.1f dB", in.loss_db) + "; pattern " + in.pattern.name;
      if (l.intrinsic.dcd_ps > 0) line += f("; DCD %.2f ps", l.intrinsic.dcd_ps);
      if (l.intrinsic.pj_pp_ps > 0) line += f("; PJ %.2f ps p-p at %.6g Hz", l.intrinsic.pj_pp_ps, l.intrinsic.pj_hz);
      // Empty when channel c sees no generator that is switched on, which prints "no signal"
      // below. A receiver that has a signal but no lock still gets a prediction.
      if (const auto p = scans->prediction(fw, c)) {
        line += f("; main cursor %.1f mV, ISI %.1f mV", p->pulse.main_mv, p->pulse.isi_mv);
        // The order must match index k of width_ps and height_mv, which are read with the same k.
        static constexpr const char* kBer[] = {"1e-3", "1e-6", "1e-12"};
        for (int k = 0; k < 3; ++k)
          line += std::string(p->pam4 ? "; middle eye's opening at " : "; opening at ") + kBer[k] + f(" %.2f ps x ", p->width_ps[k]) +
                  f("%.1f mV", p->height_mv[k]);
        if (p->pam4) {
          // height_mv and width_ps are indexed by eye first (0 lower, 1 middle, 2 upper) and then
          // by error ratio k; centre_mv and gap_units have no error-ratio index.
          const auto& e = p->pam4_eyes;
          const auto& lv = in.pam4_levels;
          line += "; PAM4 levels " + f("%.3f/%.3f/", lv[0], lv[1]) + f("%.3f/%.3f", lv[2], lv[3]) +
                  f(" (RLM %.3f)", e.rlm) + f("; SNR %.2f dB", e.snr_db);
          line += "; PAM4 eyes (lower/middle/upper) centred at " + f("%.1f/%.1f/", e.centre_mv[0], e.centre_mv[1]) +
                  f("%.1f mV", e.centre_mv[2]);
          for (int k = 0; k < 3; ++k)
            line += std::string(", at ") + kBer[k] + f(" %.1f/%.1f/", e.height_mv[0][k], e.height_mv[1][k]) +
                    f("%.1f mV x ", e.height_mv[2][k]) + f("%.2f/%.2f/", e.width_ps[0][k], e.width_ps[1][k]) +
                    f("%.2f ps", e.width_ps[2][k]);
          line += f("; histogram gaps %.3f/%.3f/", e.gap_units[0], e.gap_units[1]) + f("%.3f units of ", e.gap_units[2]) +
                  f("%.2f mV", e.unit_mv);
        }
      } else {
        line += "; no signal";
      }
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace bertsim
