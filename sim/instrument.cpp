#include "sim/instrument.h"

namespace bertsim {

std::shared_ptr<Firmware> make_instrument(const BoardProfile& profile) {
  auto fw = std::make_shared<Firmware>(profile);
  // Peripheral models, one line each:
  return fw;
}

}  // namespace bertsim
