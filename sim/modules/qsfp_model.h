// QSFP and QSFP-DD cages, the modules plugged into them, and the module supplies.
//
// Every port (register target 0..15) has a supply: register 52 switches it off, 53 sets
// its voltage in hundredths of a volt (3.30 V at power-up), 54 and 55 read its current
// and voltage (word / 256), 62 reports it off. A port may also have a QSFP cage; only
// then does the model answer the cage registers of that target, so other cage kinds can
// use the same register numbers on their own ports:
//   34 module byte address, 35 module data byte (0xFF when no module answers),
//   36/37/38 module current total / TX / RX, 39/40/41 VCC / VCC-TX / VCC-RX,
//   43 module present (1 = present), 44 reset (nonzero holds the module in reset),
//   45 module select (nonzero = ModSelL high: module deselected, it does not answer),
//   46 interrupt (1 = the module raises it), 47 low-power mode (nonzero = low power),
//   48 power class (kept only).
// A module answers its two-wire bus only when it is plugged, powered, out of reset,
// selected, and the board drives the bus (register 63 of target 0 not set to external).
// Reset and a supply switched off bring the module back to page 0, bank 0.
// The module-bus frames (F1 06) carry the cage port in byte 4 and the first module byte
// in byte 5; they are claimed for ports with a cage only.
// The noise generator and filtering capacitor (registers 57-60 of target 0) are kept in
// the register file; the accessors below read them as the host set them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "sim/firmware/firmware.h"

namespace bertsim {

// What a QSFP28 module reports (SFF-8636 lower page and upper page 00h).
struct Qsfp28Settings {
  uint8_t identifier = 0x11;
  std::string vendor_name = "BERTSIM";
  std::string part_number = "QSFP28-SR4-SIM";
  std::string serial_number = "SIM28000001";
  std::string date_code = "24011501";  // YYMMDDLL
  double temperature_c = 35.0;
  std::array<double, 4> tx_bias_ma{7.50, 7.60, 7.40, 7.55};
  std::array<double, 4> tx_power_mw{0.80, 0.82, 0.79, 0.81};
  std::array<double, 4> rx_power_mw{0.70, 0.71, 0.69, 0.72};
  double current_a = 1.0;            // drawn in high-power mode
  double low_power_current_a = 0.3;  // in low-power mode and in reset
};

// What a QSFP-DD module reports (CMIS lower memory and page 00h).
struct QsfpDdSettings {
  uint8_t identifier = 0x18;
  std::string vendor_name = "BERTSIM";
  std::string part_number = "QDD-400G-SIM";
  std::string serial_number = "SIMDD0000001";
  std::string date_code = "24011501";
  double temperature_c = 40.0;
  double current_a = 3.0;
  double low_power_current_a = 0.4;
};

// One plugged module: its management memory and its live values. Upper memory bytes
// that nothing set hold a pattern of their page and bank (pattern_byte), so a read from
// the wrong page or bank shows.
class PluggedModule {
 public:
  enum class Kind { Qsfp28, QsfpDd };
  explicit PluggedModule(const Qsfp28Settings& s);
  explicit PluggedModule(const QsfpDdSettings& s);

  Kind kind() const { return kind_; }
  bool cmis() const { return kind_ == Kind::QsfpDd; }

  // Two-wire access as the module answers it: bytes 128..255 show the selected page
  // (byte 127) and, on CMIS pages 0x10..0x1F, the selected bank (byte 126).
  uint8_t read(uint8_t address) const;
  void write(uint8_t address, uint8_t value);

  // Direct access for tests: lower memory for address < 128, else the upper memory of
  // `page` (and `bank` where it applies), whatever is selected.
  uint8_t peek(uint8_t page, uint8_t bank, uint8_t address) const;
  void poke(uint8_t page, uint8_t bank, uint8_t address, uint8_t value);
  static uint8_t pattern_byte(uint8_t page, uint8_t bank, uint8_t address);

  uint8_t page() const { return lower_[127]; }
  uint8_t bank() const { return cmis() ? lower_[126] : 0; }
  void restart();  // after reset or power-up: page 0, bank 0

  void set_temperature(double celsius);
  void set_supply_voltage(double volts);  // the live VCC monitor bytes
  void set_low_power(bool low);           // CMIS module state (byte 3)
  bool low_power() const { return low_power_; }

  bool interrupt = false;     // the module raises its interrupt line
  double current_a = 1.0;
  double low_power_current_a = 0.3;

 private:
  using Page = std::array<uint8_t, 128>;
  std::pair<uint8_t, uint8_t> key(uint8_t page, uint8_t bank) const;
  void set_text(uint8_t page, uint8_t first, uint8_t length, const std::string& text);
  void set_word(uint8_t address, uint16_t value);  // lower memory, big-endian
  // Upper memory of `page` (bank 0): bytes from `first`, a big-endian word, and the four
  // thresholds (high alarm, low alarm, high warning, low warning) of one monitor.
  void set_bytes(uint8_t page, uint8_t first, std::initializer_list<uint8_t> bytes);
  void set_word_at(uint8_t page, uint8_t address, uint16_t value);
  void set_thresholds(uint8_t page, uint8_t first, std::array<uint16_t, 4> levels);

  Kind kind_;
  std::array<uint8_t, 128> lower_{};
  std::map<std::pair<uint8_t, uint8_t>, Page> pages_;  // upper pages that were written
  bool low_power_ = false;
};

class QsfpModel : public Peripheral {
 public:
  static constexpr int kPorts = 16;

  // Cages. A port without a cage leaves its cage registers to the register file.
  void fit_cage(int port);
  void remove_cage(int port);  // also removes its module
  bool has_cage(int port) const;

  // Plugs a module into the port's cage (fitting the cage when there is none).
  PluggedModule& plug(int port, const PluggedModule& module);
  PluggedModule& plug_qsfp28(int port, const Qsfp28Settings& s = {});
  PluggedModule& plug_qsfpdd(int port, const QsfpDdSettings& s = {});
  void unplug(int port);
  PluggedModule* module(int port);  // nullptr when the cage is empty

  // Supplies as the host set them.
  bool supply_enabled(int port) const;
  double supply_setting(int port) const;  // volts

  // Noise generator and filtering capacitor as the host set them.
  static uint32_t noise_frequency(const Firmware& fw);  // registers 58 (high), 59 (low)
  static uint8_t noise_amplitude(const Firmware& fw);   // register 57
  static bool filtering_capacitor_enabled(const Firmware& fw);  // register 60 = 0
  bool bus_external() const { return bus_external_; }

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;
  std::optional<std::vector<uint8_t>> on_extended(Firmware& fw, const Request& req) override;

 private:
  struct Port {
    bool cage = false;
    std::optional<PluggedModule> module;
    bool supply_on = true;
    uint16_t supply_cv = 330;  // hundredths of a volt
  };
  Port& port_at(int port);
  const Port& port_at(int port) const;
  bool powered(const Port& p) const { return p.module && p.supply_on; }
  bool answering(const Firmware& fw, int port) const;
  double module_current(const Firmware& fw, int port) const;
  PluggedModule* live_module(const Firmware& fw, int port);  // with its monitors updated

  std::array<Port, kPorts> ports_{};
  bool bus_external_ = false;
};

}  // namespace bertsim
