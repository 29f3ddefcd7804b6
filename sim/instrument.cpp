#include "sim/instrument.h"

#include "sim/sfp_model.h"

namespace bertsim {

std::shared_ptr<Firmware> make_instrument(const BoardProfile& profile) {
  auto fw = std::make_shared<Firmware>(profile);
  // Peripheral models, one line each:
  for (auto& p : sfp_xfp_network_models(profile)) fw->add_peripheral(p);
  return fw;
}

}  // namespace bertsim
