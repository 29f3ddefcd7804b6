/*
 * Simulates SFP and XFP modules as the host sees them through board registers. The host first sets
 * the address registers, which the firmware's register file holds, and then reads or writes the
 * data register, which on_read and on_write turn into an access to the module's memory. Stored
 * bytes are only part of a reply: bus_read combines them with the cage's fault flags and the
 * control registers, so monitors and status follow the current line states. A missing cage gives
 * no value at all, while an empty one gives the levels of undriven lines.
 */
#include "sim/modules/sfp_model.h"

#include "sim/board_profiles.h"

#include <algorithm>

#include "sim/firmware/network_model.h"

namespace bertsim {
namespace {

constexpr int kDeviceA0 = 0xA0;
constexpr int kDeviceA2 = 0xA2;
constexpr uint8_t kNoAnswer = 0xFF;

// The numbers are positional and must follow the field order of Registers. The two layouts reuse
// register numbers for different purposes, so code goes through regs_ instead of fixed numbers.
const SfpModel::Registers kPortCage{33, 34, 35, 36, 43, 44, 45, 46, 47, 48, -1, -1};
const SfpModel::Registers k5968Cage{31, 32, 33, 42, 37, 38, 39, 36, 35, 34, 40, 41};

// Writes two bytes without a bounds check, so offset + 1 must lie inside the memory. For example,
// 850 is 0x0352 and is stored as 0x03, 0x52.
void put_word(uint8_t* memory, int offset, uint16_t value) {
  memory[offset] = static_cast<uint8_t>(value >> 8);  // big-endian, as in the module maps
  memory[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Control registers count by their lowest bit alone: 1 and 3 are on, 2 is off.
bool bit0(uint16_t word) { return (word & 1) != 0; }

// SFF-8472 A2h: live monitors 96-105, status/control byte 110.
constexpr int kA2TxBias = 100, kA2TxPower = 102, kA2RxPower = 104, kA2Status = 110;
// These are the only bits of byte 110 that a host write can change; bus_read works out the others.
constexpr uint8_t kSoftTxDisable = 0x40, kSoftRateSelect = 0x08;
// INF-8077i lower memory: live monitors 96-105, control/status byte 110, page select 127.
constexpr int kXfpTxBias = 100, kXfpTxPower = 102, kXfpRxPower = 104, kXfpStatus = 110,
              kXfpPageSelect = 127;
constexpr uint8_t kXfpSoftTxDisable = 0x40, kXfpSoftPowerDown = 0x08;
constexpr uint8_t kXfpUserPage = 0x02;

namespace xfp {
// All of these are on target 0. They overlap neither SFP register layout, so both models can serve
// that target together.
constexpr int kAddress = 60, kData = 61, kInterrupt = 62, kRxLos = 63, kTxFault = 64,
              kPresent = 65, kTxDisable = 66, kSelect = 67, kPowerDown = 68;
}  // namespace xfp

}  // namespace

// Longer text is cut at length and shorter text is padded with spaces, with no terminator: "A" in
// a field of 4 becomes 'A' and three spaces.
void put_text(uint8_t* memory, int offset, int length, const std::string& text) {
  for (int i = 0; i < length; ++i)
    memory[offset + i] = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
}

// Undoes the padding of put_text. Trailing spaces that belonged to the text are lost too, and a
// field of spaces gives an empty string.
std::string get_text(const uint8_t* memory, int offset, int length) {
  std::string s(reinterpret_cast<const char*>(memory + offset), static_cast<std::size_t>(length));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---- SFP ----

SfpModule SfpModule::standard() {
  SfpModule m;
  uint8_t* a0 = m.a0.data();
  a0[0] = 0x03;   // SFP
  a0[1] = 0x04;   // two-wire serial ID
  a0[2] = 0x07;   // LC connector
  a0[3] = 0x10;   // 10GBASE-SR
  a0[11] = 0x06;  // 64B/66B
  a0[12] = 0x67;  // 10.3 GBd
  a0[16] = 0x08;  // 80 m on OM2
  a0[19] = 0x1E;  // 300 m on OM3
  put_text(a0, 20, 16, "BERTSIM");
  put_text(a0, 40, 16, "BSIM-SFP10G-SR");
  put_text(a0, 56, 4, "A");
  put_word(a0, 60, 850);  // wavelength, nm
  a0[65] = 0x1A;          // TX_DISABLE, TX_FAULT and LOS implemented
  put_text(a0, 68, 16, "SIMSFP0001");
  put_text(a0, 84, 8, "250101");
  a0[92] = 0x68;  // digital diagnostics, internally calibrated, average RX power
  a0[93] = 0xF8;  // alarm flags, soft TX disable, soft TX fault, soft LOS, soft rate select
  a0[94] = 0x08;  // SFF-8472 revision 12.3
  // Has to follow the last change to the A0h identity bytes, because the check codes are sums over
  // them.
  m.update_check_codes();

  uint8_t* a2 = m.a2.data();
  // Each row runs high alarm, low alarm, high warning, low warning. Temperatures are signed 1/256
  // degC, so 0xFB00 is -1280 / 256 = -5 C. Bias counts 2 uA, so 6000 is 12 mA; power counts 0.1
  // uW, so 10000 is 1 mW.
  const uint16_t thresholds[20] = {
      0x5500, 0xFB00, 0x4B00, 0x0000,  // temperature: 85, -5, 75, 0 C
      36300,  29700,  34650,  31350,   // Vcc: 3.63, 2.97, 3.465, 3.135 V
      6000,   500,    5000,   1000,    // bias: 12, 1, 10, 2 mA
      10000,  1000,   8000,   1600,    // TX power: 1.0, 0.1, 0.8, 0.16 mW
      12000,  100,    10000,  200};    // RX power: 1.2, 0.01, 1.0, 0.02 mW
  for (int i = 0; i < 20; ++i) put_word(a2, 2 * i, thresholds[i]);
  put_word(a2, 96, 0x1E80);  // 30.5 C
  put_word(a2, 98, 33000);   // 3.3 V
  put_word(a2, kA2TxBias, 3000);   // 6 mA
  put_word(a2, kA2TxPower, 5000);  // 0.5 mW
  put_word(a2, kA2RxPower, 4000);  // 0.4 mW
  return m;
}

// Byte 63 covers bytes 0-62 and byte 95 covers 64-94, each keeping the low eight bits of its sum:
// a sum of 0x1234 stores 0x34. Call it again after editing the identity, or the codes no longer
// match.
void SfpModule::update_check_codes() {
  unsigned base = 0, extended = 0;
  for (int i = 0; i < 63; ++i) base += a0[i];
  for (int i = 64; i < 95; ++i) extended += a0[i];
  a0[63] = static_cast<uint8_t>(base & 0xFF);
  a0[95] = static_cast<uint8_t>(extended & 0xFF);
}

SfpModel::SfpModel(uint16_t board_type)
    : fixed_cage_(board_row(board_type).single_sfp_cage), regs_(fixed_cage_ ? k5968Cage : kPortCage) {
  // A board with the fixed cage starts with a module in it; on other boards a port has no cage
  // until fit_cage is called.
  if (fixed_cage_) fit_cage(0);
}

SfpCage& SfpModel::fit_cage(int port) {
  // The fixed-cage board maps every port to 0; elsewhere the low four bits count, so 18 means port
  // 2. An existing cage is replaced, which drops its flags and edited memory.
  SfpCage& c = cages_[fixed_cage_ ? 0 : (port & 0xF)];
  c = SfpCage{};
  c.module = SfpModule::standard();
  return c;
}

void SfpModel::remove_cage(int port) { cages_.erase(port); }

SfpCage* SfpModel::cage(int port) {
  auto it = cages_.find(port);
  return it == cages_.end() ? nullptr : &it->second;
}

// Gives nullptr both for no cage and for an empty one, since neither answers on the bus. on_read
// needs the difference and looks the cage up itself.
const SfpCage* SfpModel::answering(int port) const {
  auto it = cages_.find(port);
  if (it == cages_.end() || !it->second.module_present) return nullptr;
  return &it->second;
}

uint8_t SfpModel::bus_read(const Firmware& fw, int port, int device, int offset) const {
  const SfpCage* c = answering(port);
  if (c == nullptr || offset < 0 || offset > 255) return kNoAnswer;
  // Control registers are read from the cage's register target, while the cage itself is looked up
  // by port.
  const int t = cage_target(port);
  if (device == kDeviceA0) return c->module.a0[static_cast<std::size_t>(offset)];
  if (device != kDeviceA2) return kNoAnswer;

  const auto& a2 = c->module.a2;
  // Either the register line or the soft bit in byte 110 turns the transmitter off. Bytes 100-103,
  // bias and TX power, then read 0 while their stored values stay for when it is enabled again.
  const bool tx_off = bit0(fw.reg(t, regs_.tx_disable)) || (a2[kA2Status] & kSoftTxDisable);
  if (tx_off && offset >= kA2TxBias && offset < kA2TxPower + 2) return 0;
  if (c->rx_los && (offset == kA2RxPower || offset == kA2RxPower + 1)) return 0;
  if (offset == kA2Status) {
    // The soft bits come from memory and the rest from live state. With the TX disable line on,
    // signal lost and nothing else set, the result is 0x80 | 0x02 = 0x82.
    uint8_t s = a2[kA2Status] & (kSoftTxDisable | kSoftRateSelect);
    if (bit0(fw.reg(t, regs_.tx_disable))) s |= 0x80;
    if (bit0(fw.reg(t, regs_.rs1))) s |= 0x20;
    if (bit0(fw.reg(t, regs_.rs0))) s |= 0x10;
    if (c->tx_fault) s |= 0x04;
    if (c->rx_los) s |= 0x02;
    return s;
  }
  return a2[static_cast<std::size_t>(offset)];
}

// Only a write to the data register reaches the module, at the device and offset the address
// registers hold at that moment. Writes that no module accepts are dropped silently.
void SfpModel::on_write(Firmware& fw, int target, int address, uint16_t value) {
  if (address != regs_.data) return;
  auto it = cages_.find(target);
  if (it == cages_.end() || !it->second.module_present) return;
  const int offset = fw.reg(target, regs_.register_address);
  if (fw.reg(target, regs_.device_address) != kDeviceA2 || offset > 255) return;  // A0h is read-only
  auto& a2 = it->second.module.a2;
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  // Tested first because 110 lies inside the protected range 96-119. Writing 0xFF here stores
  // 0x48, the two soft bits.
  if (offset == kA2Status) {
    a2[kA2Status] = byte & (kSoftTxDisable | kSoftRateSelect);
  } else if (offset < 96 || offset >= 120) {  // 96-119 are live values and flags
    a2[static_cast<std::size_t>(offset)] = byte;
  }
}

std::optional<uint16_t> SfpModel::on_read(Firmware& fw, int target, int address) {
  auto it = cages_.find(target);
  if (it == cages_.end()) return std::nullopt;
  const SfpCage& c = it->second;
  const bool empty = !c.module_present;
  if (address == regs_.data)
    return bus_read(fw, target, fw.reg(target, regs_.device_address),
                    fw.reg(target, regs_.register_address));
  // An empty cage reads 1 on the open-collector lines the module would drive.
  if (address == regs_.present) return empty ? 1 : 0;
  if (address == regs_.rx_los) return empty || c.rx_los ? 1 : 0;
  if (address == regs_.tx_fault) return empty || c.tx_fault ? 1 : 0;
  if (address == regs_.current_sense) return empty ? 0 : c.current_word;
  // Temperature and voltage come from the cage and are reported even when it is empty.
  if (address == regs_.temperature) return c.temperature_word;
  if (address == regs_.voltage_sense) return c.voltage_word;
  return std::nullopt;
}

// ---- XFP ----

XfpModule XfpModule::standard() {
  XfpModule m;
  m.lower[0] = 0x06;  // XFP
  put_word(m.lower.data(), 96, 0x2300);  // 35.0 C
  put_word(m.lower.data(), kXfpTxBias, 3000);
  put_word(m.lower.data(), kXfpTxPower, 5000);
  put_word(m.lower.data(), kXfpRxPower, 4000);
  // Selects the identity page from the start, so bytes 128-255 show it before the host writes a
  // page number.
  m.lower[kXfpPageSelect] = 0x01;

  // Upper page 01h: identity (offsets below are module byte addresses minus 128).
  uint8_t* id = m.pages[0x01].data();
  id[128 - 128] = 0x06;
  id[129 - 128] = 0x90;  // power level 2, CDR
  id[130 - 128] = 0x07;  // LC connector
  put_text(id, 148 - 128, 16, "BERTSIM");
  put_text(id, 168 - 128, 16, "BSIM-XFP10G-LR");
  put_text(id, 196 - 128, 16, "SIMXFP0001");
  put_text(id, 212 - 128, 8, "250101");
  // Creates the user page filled with zeros; it is the one upper page on_write changes.
  m.pages[kXfpUserPage] = {};
  return m;
}

XfpCage& XfpModel::fit(Firmware& fw) {
  cage_ = XfpCage{};
  cage_->module = XfpModule::standard();
  // The module answers only while selected, so without this a newly fitted one would read 0xFF
  // until the host set the register.
  fw.set_reg(0, xfp::kSelect, 1);
  return *cage_;
}

bool XfpModel::answers(const Firmware& fw) const {
  return cage_ && cage_->module_present && bit0(fw.reg(0, xfp::kSelect));
}

uint8_t XfpModel::bus_read(const Firmware& fw, int address) const {
  if (!answers(fw) || address < 0 || address > 255) return kNoAnswer;
  const XfpModule& m = cage_->module;
  if (address >= 128) {
    auto it = m.pages.find(m.lower[kXfpPageSelect]);
    // A page the module lacks reads 0, not 0xFF, because the module itself is still answering.
    return it == m.pages.end() ? 0 : it->second[static_cast<std::size_t>(address - 128)];
  }
  const uint8_t soft = m.lower[kXfpStatus];
  const bool tx_line = bit0(fw.reg(0, xfp::kTxDisable));
  const bool down_line = bit0(fw.reg(0, xfp::kPowerDown));
  // Power-down, by line or by soft bit, also stops the transmitter, so bias and TX power read 0 in
  // that state too.
  const bool tx_off = tx_line || down_line || (soft & (kXfpSoftTxDisable | kXfpSoftPowerDown));
  if (tx_off && address >= kXfpTxBias && address < kXfpTxPower + 2) return 0;
  if (cage_->rx_los && (address == kXfpRxPower || address == kXfpRxPower + 1)) return 0;
  if (address == kXfpStatus) {
    uint8_t s = soft & (kXfpSoftTxDisable | kXfpSoftPowerDown);
    if (tx_line) s |= 0x80;
    if (down_line) s |= 0x10;
    if (cage_->interrupt) s |= 0x04;
    if (cage_->rx_los) s |= 0x02;
    return s;
  }
  return m.lower[static_cast<std::size_t>(address)];
}

void XfpModel::on_write(Firmware& fw, int target, int address, uint16_t value) {
  if (target != 0 || address != xfp::kData || !answers(fw)) return;
  const int a = fw.reg(0, xfp::kAddress);
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  XfpModule& m = cage_->module;
  // The page byte takes any value, and later upper-memory accesses follow it. To change user
  // memory the host must write 0x02 to byte 127 first; with page 0x01 selected, upper writes are
  // ignored.
  if (a == kXfpPageSelect) {
    m.lower[kXfpPageSelect] = byte;
  } else if (a == kXfpStatus) {
    m.lower[kXfpStatus] = byte & (kXfpSoftTxDisable | kXfpSoftPowerDown);
  } else if (a >= 128 && a <= 255 && m.lower[kXfpPageSelect] == kXfpUserPage) {
    m.pages[kXfpUserPage][static_cast<std::size_t>(a - 128)] = byte;
  }
}

std::optional<uint16_t> XfpModel::on_read(Firmware& fw, int target, int address) {
  if (target != 0 || !cage_) return std::nullopt;
  const bool empty = !cage_->module_present;
  switch (address) {
    case xfp::kData: return bus_read(fw, fw.reg(0, xfp::kAddress));
    // Active low: a raised interrupt reads 0, while an idle module or an empty cage reads 1.
    case xfp::kInterrupt: return empty || !cage_->interrupt ? 1 : 0;
    case xfp::kRxLos: return empty || cage_->rx_los ? 1 : 0;
    case xfp::kTxFault: return empty || cage_->tx_fault ? 1 : 0;
    // Also active low, so 0 means a module is present. Unlike the data register, these lines do
    // not depend on module select.
    case xfp::kPresent: return empty ? 1 : 0;
    default: return std::nullopt;
  }
}

// Each call builds new models, so boards share no module state. The XFP model has no cage until
// fit is called and leaves its registers alone until then.
std::vector<std::shared_ptr<Peripheral>> sfp_xfp_network_models(const BoardProfile& profile) {
  return {std::make_shared<SfpModel>(profile.board_type), std::make_shared<XfpModel>(),
          std::make_shared<NetworkModel>()};
}

}  // namespace bertsim
