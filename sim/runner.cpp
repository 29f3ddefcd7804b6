#include "sim/runner.h"

#include <cmath>
#include <cstdlib>

#include "sim/channel_model.h"

namespace bertsim {

bool parse_error_ratio(const std::string& text, ErrorRatio* out) {
  ErrorRatio r;
  std::string number = text;
  const auto eq = text.find('=');
  if (eq != std::string::npos) {
    const std::string ch = text.substr(0, eq);
    char* end = nullptr;
    const long n = std::strtol(ch.c_str(), &end, 10);
    if (ch.empty() || *end != '\0' || n < 0 || n >= ChannelModel::kChannels) return false;
    r.channel = static_cast<int>(n);
    number = text.substr(eq + 1);
  }
  char* end = nullptr;
  r.ratio = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(r.ratio) || r.ratio < 0.0 || r.ratio > 1.0)
    return false;
  *out = r;
  return true;
}

void apply_error_ratios(Firmware& fw, const std::vector<ErrorRatio>& ratios) {
  auto* model = fw.find<ChannelModel>();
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
