// The transmitter, stress and receiver settings of every channel of the simulated board,
// turned into physical quantities in the link state (sim/physics/link_state.h) as they arrive.
//
// Registers of a channel's target (16-bit):
//   526, 1024 output level code       552 main tap (driver setting on the output-driver
//   524, 525 pre-/post-emphasis           boards)   554 main tap of board type 5519
//   543, 544 equaliser chip window: address, data (register 9 is the equaliser amplifier
//            of the 61M boards, register 3 the CTLE boost)
//   1026:1027 PM frequency (Hz)   1028 SJ code   1030, 1031 PMRJ enable, code
//   1032, 1036 AM enable, AMRJ code   1049, 1050, 1051 BUJ enable, band, code
//   541, 542 DFE enable, value   545 CDR loop bandwidth code   1029 skew code
// Target 0 only, for every channel: 1037 (1041 on the FM board) FM enable, 1038:1039 FM
// frequency (Hz), 1042 FM code.
// Each quantity follows the board's characteristics (sim/physics/board_physics.h); a stress is on
// while its enable (where it has one) is set and its code is nonzero.
#pragma once

#include <array>
#include <cstdint>

#include "sim/firmware/firmware.h"

namespace bertsim {

class SettingsModel : public Peripheral {
 public:
  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;
  uint16_t equaliser_register(int target, int reg) const;

 private:
  void update_level(Firmware& fw, int target);
  void update_stress(Firmware& fw, int target);
  void update_fm(Firmware& fw);
  std::array<std::array<uint16_t, 256>, kTargets> equaliser_{};
};

}  // namespace bertsim
