#include "sim/firmware/instrument.h"

#include "sim/physics/board_physics.h"
#include "sim/firmware/channel_model.h"
#include "sim/firmware/clock_model.h"
#include "sim/physics/link_state.h"
#include "sim/modules/qsfp_model.h"
#include "sim/physics/scan_model.h"
#include "sim/firmware/settings_model.h"
#include "sim/modules/sfp_model.h"

namespace bertsim {

std::shared_ptr<Firmware> make_instrument(const BoardProfile& profile) {
  auto fw = std::make_shared<Firmware>(profile);
  fw->add_peripheral(std::make_shared<LinkStateModel>());  // physical state of every link
  // Eye, bathtub and histogram answers from the signal model; it sees every read first.
  fw->add_peripheral(std::make_shared<ScanModel>());
  // Peripheral models, one line each. The first model to claim a read answers it: the
  // SFP/XFP cages come before the QSFP cages and supplies that share register numbers.
  for (auto& p : sfp_xfp_network_models(profile)) fw->add_peripheral(p);
  fw->add_peripheral(std::make_shared<QsfpModel>());  // QSFP cages, modules, supplies
  fw->add_peripheral(std::make_shared<ChannelModel>());  // generators and error detectors
  fw->add_peripheral(std::make_shared<ClockModel>());  // clock chips and the rate each channel runs at
  fw->add_peripheral(std::make_shared<SettingsModel>());  // tx, stress, rx -> link state
  physics::write_factory_calibration(*fw);  // the board's own calibration in its memory
  return fw;
}

}  // namespace bertsim
