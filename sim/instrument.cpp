#include "sim/instrument.h"

#include "sim/channel_model.h"

namespace bertsim {

std::shared_ptr<Firmware> make_instrument(const BoardProfile& profile) {
  auto fw = std::make_shared<Firmware>(profile);
  // Peripheral models, one line each:
  fw->add_peripheral(std::make_shared<ChannelModel>());
  return fw;
}

}  // namespace bertsim
