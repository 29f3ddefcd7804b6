// SFP and XFP cages of the simulated instrument and the modules plugged into them.
//
// SFP (SFF-8472): a cage per port on most boards, the port being the register target:
//   33 two-wire device address, 34 module register address, 35 module register data,
//   36 current sense (high byte), 43 present line (1 = empty cage), 44 RS0, 45 RS1,
//   46 transmitter disable, 47 receiver loss of signal, 48 transmitter fault.
// Board type 5968 has a single cage at target 0 with its own registers: 31 device
// address, 32 register address, 33 data, 34 transmitter fault, 35 loss of signal,
// 36 transmitter disable, 37 present, 38 RS0, 39 RS1, 40 temperature (word / 256),
// 41 voltage sense (high byte), 42 current sense (high byte).
// The module answers at two-wire addresses 0xA0 (identity) and 0xA2 (diagnostics); any
// other address, and an empty cage, does not answer: the data register reads 0xFF and
// writes go nowhere. The host-driven lines (transmitter disable, RS0, RS1; bit 0 counts)
// are the register file's values; the module-driven lines and the monitors are the model's.
//
// XFP (INF-8077i): one cage behind registers 60-70 of target 0: 60 module register
// address, 61 data, 62 interrupt line (low = asserted), 63 loss of signal, 64 transmitter
// fault, 65 present line (1 = empty cage), 66 transmitter disable, 67 module select
// (1 = selected; fitting the cage selects the module), 68 power down, 69 and 70 the 1.8 V
// and 5 V rail settings. An empty cage or a deselected module does not answer.
//
// The same register numbers serve other peripherals on other targets and boards (QSFP
// cages use 34-48 of their ports, the supplies and noise generator 52-62), so a model
// claims registers only of the cages fitted: on 5968 boards the SFP cage is fitted from the
// start, elsewhere tests fit cages with fit_cage() / fit(). Tests change module contents
// and lines through the cage structures while holding the firmware's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace bertsim {

// Writes `text` padded with spaces into bytes [offset, offset + length) of `memory`.
void put_text(uint8_t* memory, int offset, int length, const std::string& text);
std::string get_text(const uint8_t* memory, int offset, int length);  // trailing spaces cut

struct SfpModule {
  std::array<uint8_t, 256> a0{};  // identity (SFF-8472 A0h)
  std::array<uint8_t, 256> a2{};  // diagnostics (SFF-8472 A2h)

  // A 10G SR module: identifier 0x03, vendor "BERTSIM", live temperature 30.5 C, Vcc 3.3 V,
  // bias 6 mA, TX power 0.5 mW, RX power 0.4 mW, thresholds and both check codes.
  static SfpModule standard();
  // Recomputes the A0h check codes (byte 63 over 0-62, byte 95 over 64-94).
  void update_check_codes();
};

struct SfpCage {
  SfpModule module;
  bool module_present = true;
  bool rx_los = false;    // the module reports loss of signal
  bool tx_fault = false;  // the module reports a transmitter fault
  uint16_t current_word = 0x2C00;      // current sense of the cage (high byte used)
  uint16_t temperature_word = 0x1E80;  // 5968 cage temperature, 1/256 C
  uint16_t voltage_word = 0x2100;      // 5968 voltage sense (high byte used)
};

class SfpModel : public Peripheral {
 public:
  explicit SfpModel(uint16_t board_type);

  // Fits an SFP cage with a standard module at `port` (5968 boards: port 0 only).
  SfpCage& fit_cage(int port);
  void remove_cage(int port);
  SfpCage* cage(int port);  // nullptr when no cage is fitted there

  // What the module of `port` answers at two-wire `device`, byte `offset` (0xFF: nothing).
  uint8_t bus_read(const Firmware& fw, int port, int device, int offset) const;

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;

  struct Registers {
    int device_address, register_address, data, current_sense, present, rs0, rs1, tx_disable,
        rx_los, tx_fault, temperature, voltage_sense;  // -1: the cage has none
  };

 private:
  const SfpCage* answering(int port) const;  // the cage if its module answers
  int cage_target(int port) const { return fixed_cage_ ? 0 : port; }

  bool fixed_cage_;  // board type 5968: one cage at target 0
  Registers regs_;
  std::map<int, SfpCage> cages_;
};

struct XfpModule {
  std::array<uint8_t, 128> lower{};                   // bytes 0-127, page select at 127
  std::map<uint8_t, std::array<uint8_t, 128>> pages;  // upper pages (bytes 128-255)

  // Identifier 0x06, identity on upper page 01h, live temperature 35.0 C, page 02h
  // writable user memory.
  static XfpModule standard();
};

struct XfpCage {
  XfpModule module;
  bool module_present = true;
  bool rx_los = false;
  bool tx_fault = false;
  bool interrupt = false;  // the module asserts its interrupt line
};

class XfpModel : public Peripheral {
 public:
  // Fits the cage with a standard module and selects it (register 67 = 1).
  XfpCage& fit(Firmware& fw);
  void remove() { cage_.reset(); }
  XfpCage* cage() { return cage_ ? &*cage_ : nullptr; }

  // What the module answers at module register `address` (0xFF: nothing).
  uint8_t bus_read(const Firmware& fw, int address) const;

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;

 private:
  bool answers(const Firmware& fw) const;
  std::optional<XfpCage> cage_;
};

// The SFP and XFP models and the network settings, for make_instrument.
std::vector<std::shared_ptr<Peripheral>> sfp_xfp_network_models(const BoardProfile& profile);

}  // namespace bertsim
