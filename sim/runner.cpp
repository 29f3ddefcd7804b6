/*
 * Turns error ratios given as text into settings of the firmware's channel model.
 */
#include "sim/runner.h"

#include <cmath>
#include <cstdlib>

#include "sim/firmware/channel_model.h"
#include "sim/physics/signal_options.h"

namespace bertsim {

bool parse_error_ratio(const std::string& text, ErrorRatio* out) {
  ChannelValue v;
  // On either failure *out keeps its old value.
  if (!parse_channel_value(text, &v) || v.value > 1.0) return false;
  *out = {v.channel, v.value};
  return true;
}

void apply_error_ratios(Firmware& fw, const std::vector<ErrorRatio>& ratios) {
  auto* model = fw.find<ChannelModel>();
  // Without a channel model the ratios are dropped silently.
  if (model == nullptr) return;
  for (const auto& r : ratios) {
    if (r.channel < 0) {
      model->set_error_ratio_all(r.ratio);
    } else {
      model->set_error_ratio(r.channel, r.ratio);
    }
  }
}

}  // namespace bertsim
