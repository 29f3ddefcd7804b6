#include "sim/modules/qsfp_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bertsim {
namespace {

// Cage registers of a port's target.
constexpr int kModuleAddress = 34;
constexpr int kModuleData = 35;
constexpr int kCurrentTotal = 36;
constexpr int kCurrentTx = 37;
constexpr int kCurrentRx = 38;
constexpr int kVoltageVcc = 39;
constexpr int kVoltageTx = 40;
constexpr int kVoltageRx = 41;
constexpr int kPresent = 43;
constexpr int kReset = 44;
constexpr int kSelect = 45;
constexpr int kInterrupt = 46;
constexpr int kLowPower = 47;
// Supply registers of a port's target.
constexpr int kSupplyDisable = 52;
constexpr int kSupplySetting = 53;
constexpr int kSupplyCurrent = 54;
constexpr int kSupplyVoltage = 55;
constexpr int kSupplyDisabled = 62;
// Board registers of target 0.
constexpr int kNoiseAmplitude = 57;
constexpr int kNoiseFrequencyHigh = 58;
constexpr int kNoiseFrequencyLow = 59;
constexpr int kCapacitorDisable = 60;
constexpr int kBusControl = 63;

constexpr std::size_t kModuleWriteFirst = 9;  // data bytes of a module-bus write frame
constexpr std::size_t kMinimumReply = 8;

// Shares of the module's current on its transmitter and receiver rails.
constexpr double kTxShare = 0.45;
constexpr double kRxShare = 0.35;

uint16_t fixed_8_8(double value) {
  return static_cast<uint16_t>(std::clamp(std::lround(value * 256.0), 0L, 65535L));
}

// A signed temperature in 1/256 degC as the module stores it.
uint16_t celsius_word(double value) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(value * 256.0), -32768L, 32767L)));
}

uint16_t scaled(double value, double per_unit) {
  return static_cast<uint16_t>(std::clamp(std::lround(value * per_unit), 0L, 65535L));
}

}  // namespace

// ---- PluggedModule ----

PluggedModule::PluggedModule(const Qsfp28Settings& s) : kind_(Kind::Qsfp28) {
  current_a = s.current_a;
  low_power_current_a = s.low_power_current_a;
  lower_[0] = s.identifier;
  lower_[1] = 0x08;  // SFF-8636 revision 2.10
  lower_[2] = 0x00;  // paged upper memory, data ready
  set_temperature(s.temperature_c);
  set_supply_voltage(3.3);
  for (int lane = 0; lane < 4; ++lane) {
    const auto l = static_cast<uint8_t>(2 * lane);
    set_word(static_cast<uint8_t>(34 + l), scaled(s.rx_power_mw[lane], 10000.0));  // 0.1 uW
    set_word(static_cast<uint8_t>(42 + l), scaled(s.tx_bias_ma[lane], 500.0));     // 2 uA
    set_word(static_cast<uint8_t>(50 + l), scaled(s.tx_power_mw[lane], 10000.0));
  }
  poke(0, 0, 128, s.identifier);
  set_text(0, 148, 16, s.vendor_name);
  set_text(0, 168, 16, s.part_number);
  set_text(0, 196, 16, s.serial_number);
  set_text(0, 212, 8, s.date_code);
  // The rest of upper page 00h as a 100GBASE-SR4 module fills it.
  poke(0, 0, 129, 0x00);  // power class 1
  poke(0, 0, 130, 0x0C);  // connector: MPO 1x12
  poke(0, 0, 131, 0x80);  // compliance: extended, in byte 192
  for (uint8_t a = 132; a <= 138; ++a) poke(0, 0, a, 0x00);
  poke(0, 0, 139, 0x05);  // encoding 64B/66B
  poke(0, 0, 140, 0xFF);  // nominal rate: see byte 222
  poke(0, 0, 141, 0x00);
  poke(0, 0, 142, 0);     // SMF: none
  poke(0, 0, 143, 35);    // OM3: 70 m (2 m units)
  poke(0, 0, 144, 0);
  poke(0, 0, 145, 0);
  poke(0, 0, 146, 50);    // OM4: 100 m (2 m units)
  poke(0, 0, 147, 0x00);  // 850 nm VCSEL
  poke(0, 0, 164, 0x00);
  set_bytes(0, 165, {0x02, 0x42, 0x53});  // vendor OUI
  set_text(0, 184, 2, "A0");
  set_word_at(0, 186, 17000);  // wavelength 850 nm in 0.05 nm
  set_word_at(0, 188, 200);    // tolerance 1 nm in 0.005 nm
  poke(0, 0, 190, 70);         // maximum case temperature
  poke(0, 0, 192, 0x02);       // 100GBASE-SR4
  for (uint8_t a = 193; a <= 195; ++a) poke(0, 0, a, 0x00);
  poke(0, 0, 220, 0x0C);       // monitors: temperature, Vcc; RX power as average
  poke(0, 0, 221, 0x00);
  poke(0, 0, 222, 103);        // 103 x 250 Mb/s = 25.75 Gb/s per lane
  // Page 03h: thresholds of temperature 128, Vcc 144, RX power 176, TX bias 184, TX power 192.
  set_thresholds(0x03, 128, {celsius_word(75), celsius_word(-5), celsius_word(70), celsius_word(0)});
  set_thresholds(0x03, 144, {36000, 30000, 35000, 31000});  // 100 uV
  set_thresholds(0x03, 176, {34000, 500, 22000, 1000});     // 0.1 uW
  set_thresholds(0x03, 184, {7500, 1000, 6500, 1500});      // 2 uA
  set_thresholds(0x03, 192, {22000, 1000, 18000, 2000});    // 0.1 uW
}

PluggedModule::PluggedModule(const QsfpDdSettings& s) : kind_(Kind::QsfpDd) {
  current_a = s.current_a;
  low_power_current_a = s.low_power_current_a;
  lower_[0] = s.identifier;
  lower_[1] = 0x50;  // CMIS 5.0
  lower_[2] = 0x00;  // paged memory
  lower_[39] = 1;    // active firmware 1.2
  lower_[40] = 2;
  set_low_power(false);
  set_temperature(s.temperature_c);
  set_supply_voltage(3.3);
  poke(0, 0, 128, s.identifier);
  set_text(0, 129, 16, s.vendor_name);
  set_text(0, 148, 16, s.part_number);
  set_text(0, 166, 16, s.serial_number);
  set_text(0, 182, 8, s.date_code);
  // A 400GBASE-SR8 module: media type and first application in lower memory, the rest of
  // page 00h, lengths and wavelength on page 01h, thresholds on page 02h, no lane flags.
  lower_[85] = 0x01;  // multimode fibre
  lower_[86] = 0x11;  // host interface 400GAUI-8 C2M
  lower_[87] = 0x10;  // media interface 400GBASE-SR8
  lower_[88] = 0x88;  // 8 host lanes, 8 media lanes
  lower_[89] = 0x01;
  set_bytes(0, 145, {0x02, 0x42, 0x53});  // vendor OUI
  set_text(0, 164, 2, "01");
  poke(0, 0, 200, 0x80);  // power class 5
  poke(0, 0, 201, 40);    // at most 10 W (0.25 W units)
  poke(0, 0, 202, 0x00);  // no cable assembly
  poke(0, 0, 203, 0x28);  // connector: MPO 1x16
  for (uint8_t a = 204; a <= 211; ++a) poke(0, 0, a, 0x00);  // no copper attenuation, every media lane
  poke(0, 0, 212, 0x00);  // media interface technology: 850 nm VCSEL
  set_bytes(0x01, 128, {0x01, 0x01});  // inactive firmware image 1.1
  for (uint8_t a = 132; a <= 137; ++a) poke(0x01, 0, a, 0);
  poke(0x01, 0, 134, 50);  // OM4: 100 m (2 m units)
  poke(0x01, 0, 135, 35);  // OM3: 70 m
  set_word_at(0x01, 138, 17000);  // 850 nm in 0.05 nm
  set_word_at(0x01, 140, 200);
  poke(0x01, 0, 159, 0x03);  // temperature and Vcc monitored
  poke(0x01, 0, 160, 0x00);  // no lane monitors unless a test or the command line says so
  set_thresholds(0x02, 128, {celsius_word(75), celsius_word(-5), celsius_word(70), celsius_word(0)});
  set_thresholds(0x02, 136, {36000, 30000, 35000, 31000});
  set_thresholds(0x02, 176, {22000, 1000, 18000, 2000});  // TX power, 0.1 uW
  set_thresholds(0x02, 184, {7500, 1000, 6500, 1500});    // TX bias, 2 uA
  set_thresholds(0x02, 192, {34000, 500, 22000, 1000});   // RX power
  for (uint8_t a = 134; a <= 151; ++a) poke(0x11, 0, a, 0x00);  // lane flags: none raised
}

void PluggedModule::set_bytes(uint8_t page, uint8_t first, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) poke(page, 0, first++, b);
}

void PluggedModule::set_word_at(uint8_t page, uint8_t address, uint16_t value) {
  set_bytes(page, address, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

void PluggedModule::set_thresholds(uint8_t page, uint8_t first, std::array<uint16_t, 4> levels) {
  for (uint16_t v : levels) {
    set_word_at(page, first, v);
    first = static_cast<uint8_t>(first + 2);
  }
}

std::pair<uint8_t, uint8_t> PluggedModule::key(uint8_t page, uint8_t bank) const {
  const bool banked = cmis() && page >= 0x10 && page <= 0x1F;
  return {page, banked ? bank : uint8_t{0}};
}

uint8_t PluggedModule::pattern_byte(uint8_t page, uint8_t bank, uint8_t address) {
  // Distinct for every page at bank 0 (13 is odd) and for the banks of a page.
  const unsigned tag = (page * 13u + bank * 101u + 0x3Cu) & 0xFFu;
  return static_cast<uint8_t>(address ^ tag);
}

uint8_t PluggedModule::peek(uint8_t page, uint8_t bank, uint8_t address) const {
  if (address < 128) return lower_[address];
  const auto k = key(page, bank);
  const auto it = pages_.find(k);
  if (it != pages_.end()) return it->second[address - 128u];
  return pattern_byte(k.first, k.second, address);
}

void PluggedModule::poke(uint8_t page, uint8_t bank, uint8_t address, uint8_t value) {
  if (address < 128) {
    lower_[address] = value;
    return;
  }
  const auto k = key(page, bank);
  auto it = pages_.find(k);
  if (it == pages_.end()) {
    Page fresh{};
    for (unsigned i = 0; i < 128; ++i)
      fresh[i] = pattern_byte(k.first, k.second, static_cast<uint8_t>(128 + i));
    it = pages_.emplace(k, fresh).first;
  }
  it->second[address - 128u] = value;
}

uint8_t PluggedModule::read(uint8_t address) const { return peek(page(), bank(), address); }

void PluggedModule::write(uint8_t address, uint8_t value) { poke(page(), bank(), address, value); }

void PluggedModule::restart() {
  lower_[127] = 0;
  if (cmis()) lower_[126] = 0;
}

void PluggedModule::set_text(uint8_t page, uint8_t first, uint8_t length, const std::string& text) {
  for (uint8_t i = 0; i < length; ++i)
    poke(page, 0, static_cast<uint8_t>(first + i), i < text.size() ? static_cast<uint8_t>(text[i]) : ' ');
}

void PluggedModule::set_word(uint8_t address, uint16_t value) {
  lower_[address] = static_cast<uint8_t>(value >> 8);
  lower_[address + 1] = static_cast<uint8_t>(value & 0xFF);
}

void PluggedModule::set_temperature(double celsius) {
  const long raw = std::clamp(std::lround(celsius * 256.0), -32768L, 32767L);
  set_word(cmis() ? 14 : 22, static_cast<uint16_t>(static_cast<int16_t>(raw)));
}

void PluggedModule::set_supply_voltage(double volts) {
  set_word(cmis() ? 16 : 26, scaled(volts, 10000.0));  // 100 uV
}

void PluggedModule::set_low_power(bool low) {
  low_power_ = low;
  if (cmis()) lower_[3] = low ? 0x02 : 0x06;  // module state ModuleLowPwr / ModuleReady
}

// ---- QsfpModel ----

QsfpModel::Port& QsfpModel::port_at(int port) {
  if (port < 0 || port >= kPorts) throw std::out_of_range("no such port");
  return ports_[static_cast<std::size_t>(port)];
}

const QsfpModel::Port& QsfpModel::port_at(int port) const {
  if (port < 0 || port >= kPorts) throw std::out_of_range("no such port");
  return ports_[static_cast<std::size_t>(port)];
}

void QsfpModel::fit_cage(int port) { port_at(port).cage = true; }

void QsfpModel::remove_cage(int port) {
  port_at(port).cage = false;
  port_at(port).module.reset();
}

bool QsfpModel::has_cage(int port) const { return port_at(port).cage; }

PluggedModule& QsfpModel::plug(int port, const PluggedModule& module) {
  Port& p = port_at(port);
  p.cage = true;
  p.module = module;
  p.module->restart();
  return *p.module;
}

PluggedModule& QsfpModel::plug_qsfp28(int port, const Qsfp28Settings& s) {
  return plug(port, PluggedModule(s));
}

PluggedModule& QsfpModel::plug_qsfpdd(int port, const QsfpDdSettings& s) {
  return plug(port, PluggedModule(s));
}

void QsfpModel::unplug(int port) { port_at(port).module.reset(); }

PluggedModule* QsfpModel::module(int port) {
  Port& p = port_at(port);
  return p.module ? &*p.module : nullptr;
}

bool QsfpModel::supply_enabled(int port) const { return port_at(port).supply_on; }

double QsfpModel::supply_setting(int port) const { return port_at(port).supply_cv / 100.0; }

uint32_t QsfpModel::noise_frequency(const Firmware& fw) {
  return (static_cast<uint32_t>(fw.reg(0, kNoiseFrequencyHigh)) << 16) | fw.reg(0, kNoiseFrequencyLow);
}

uint8_t QsfpModel::noise_amplitude(const Firmware& fw) {
  return static_cast<uint8_t>(fw.reg(0, kNoiseAmplitude) & 0xFF);
}

bool QsfpModel::filtering_capacitor_enabled(const Firmware& fw) {
  return fw.reg(0, kCapacitorDisable) == 0;
}

bool QsfpModel::answering(const Firmware& fw, int port) const {
  const Port& p = port_at(port);
  return p.cage && powered(p) && fw.reg(port, kReset) == 0 && fw.reg(port, kSelect) == 0 &&
         !bus_external_;
}

double QsfpModel::module_current(const Firmware& fw, int port) const {
  const Port& p = port_at(port);
  if (!p.cage || !powered(p)) return 0.0;
  const bool low = fw.reg(port, kLowPower) != 0 || fw.reg(port, kReset) != 0;
  return low ? p.module->low_power_current_a : p.module->current_a;
}

PluggedModule* QsfpModel::live_module(const Firmware& fw, int port) {
  if (!answering(fw, port)) return nullptr;
  Port& p = port_at(port);
  p.module->set_supply_voltage(p.supply_cv / 100.0);
  p.module->set_low_power(fw.reg(port, kLowPower) != 0);
  return &*p.module;
}

void QsfpModel::on_write(Firmware& fw, int target, int address, uint16_t value) {
  const int port = target & 0xF;
  Port& p = ports_[static_cast<std::size_t>(port)];
  if (port == 0 && address == kBusControl) bus_external_ = value != 0;
  switch (address) {
    case kSupplyDisable:
      p.supply_on = value == 0;
      fw.set_reg(port, kSupplyDisabled, p.supply_on ? 0 : 1);
      if (!p.supply_on && p.module) p.module->restart();  // power lost
      return;
    case kSupplySetting:
      p.supply_cv = value;
      return;
    default:
      break;
  }
  if (!p.cage) return;
  if (address == kReset && value != 0 && p.module) {
    p.module->restart();
  } else if (address == kModuleData) {
    if (PluggedModule* m = live_module(fw, port))
      m->write(static_cast<uint8_t>(fw.reg(port, kModuleAddress) & 0xFF), static_cast<uint8_t>(value & 0xFF));
  }
}

std::optional<uint16_t> QsfpModel::on_read(Firmware& fw, int target, int address) {
  const int port = target & 0xF;
  const Port& p = ports_[static_cast<std::size_t>(port)];
  const double volts = p.supply_on ? p.supply_cv / 100.0 : 0.0;
  if (address == kSupplyCurrent) return fixed_8_8(module_current(fw, port));
  if (address == kSupplyVoltage) return fixed_8_8(volts);
  if (!p.cage) return std::nullopt;
  const double current = module_current(fw, port);
  switch (address) {
    case kModuleData: {
      const PluggedModule* m = live_module(fw, port);
      return m != nullptr ? m->read(static_cast<uint8_t>(fw.reg(port, kModuleAddress) & 0xFF)) : 0xFF;
    }
    case kCurrentTotal: return fixed_8_8(current);
    case kCurrentTx: return fixed_8_8(current * kTxShare);
    case kCurrentRx: return fixed_8_8(current * kRxShare);
    case kVoltageVcc:
    case kVoltageTx:
    case kVoltageRx: return fixed_8_8(volts);
    case kPresent: return p.module ? 1 : 0;
    case kInterrupt:
      return powered(p) && fw.reg(port, kReset) == 0 && p.module->interrupt ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> QsfpModel::on_extended(Firmware& fw, const Request& req) {
  if (req.kind != FrameKind::ModuleRead && req.kind != FrameKind::ModuleWrite) return std::nullopt;
  const int port = req.bytes[4];
  if (port >= kPorts || !ports_[static_cast<std::size_t>(port)].cage) return std::nullopt;
  const std::size_t count = req.bytes[3];
  const uint8_t first = req.bytes[5];
  PluggedModule* m = live_module(fw, port);
  if (req.kind == FrameKind::ModuleRead) {
    std::vector<uint8_t> reply(std::max(count, kMinimumReply), 0);
    for (std::size_t i = 0; i < count; ++i)
      reply[i] = m != nullptr ? m->read(static_cast<uint8_t>(first + i)) : 0xFF;
    return reply;
  }
  const std::size_t fit = std::min(count, kRequestSize - kModuleWriteFirst);
  if (m != nullptr)
    for (std::size_t i = 0; i < fit; ++i)
      m->write(static_cast<uint8_t>(first + i), req.bytes[kModuleWriteFirst + i]);
  return std::vector<uint8_t>(kMinimumReply, 0);
}

}  // namespace bertsim
