#include "modules/module_decode.h"

#include <cmath>
#include <cstdio>

namespace bkcli {
namespace {

// Identifier byte values (SFF-8024).
std::string identifier_text(int id) {
  switch (id) {
    case 0x03: return "SFP/SFP+/SFP28";
    case 0x06: return "XFP";
    case 0x0C: return "QSFP";
    case 0x0D: return "QSFP+";
    case 0x11: return "QSFP28";
    case 0x18: return "QSFP-DD";
    case 0x19: return "OSFP";
    default: return "unknown";
  }
}

const MemoryPage* find(const std::vector<MemoryPage>& pages, const std::string& name) {
  for (const auto& p : pages)
    if (p.name == name) return &p;
  return nullptr;
}

// Printable ASCII with the padding (spaces, NULs) at the end removed; a field holding
// other bytes is not text the module filled in, and is empty.
std::string text_field(const MemoryPage* p, int first, int length) {
  if (p == nullptr || !p->holds(first, length)) return "";
  std::string s;
  for (int a = first; a < first + length; ++a) {
    const uint8_t c = p->at(a);
    if (c != 0 && (c < 0x20 || c >= 0x7F)) return "";
    s += c == 0 ? ' ' : static_cast<char>(c);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Date code "YYMMDDLL" (8 bytes, the same in every standard): "2023-04-17" and lot "01".
void date_field(const MemoryPage* p, int first, std::string* date, std::string* lot) {
  const std::string raw = text_field(p, first, 8);
  if (raw.size() < 6) {
    *date = raw;
    return;
  }
  *date = "20" + raw.substr(0, 2) + "-" + raw.substr(2, 2) + "-" + raw.substr(4, 2);
  std::string l = raw.substr(6);
  while (!l.empty() && l.front() == ' ') l.erase(l.begin());
  *lot = l;
}

std::optional<unsigned> u16(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 2)) return std::nullopt;
  return (static_cast<unsigned>(p->at(a)) << 8) | p->at(a + 1);
}

// Signed 1/256 degC.
std::optional<double> temperature(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return static_cast<int16_t>(*v) / 256.0;
}
// 100 uV units.
std::optional<double> volts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 1e-4;
}
// 2 uA units.
std::optional<double> milliamps(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 0.002;
}
// 0.1 uW units.
std::optional<double> milliwatts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 1e-4;
}

// Lane monitors stored as three runs of 16-bit values (bias, TX power, RX power).
void lanes_from(ModuleReport& r, const MemoryPage* p, int lanes, int bias, int tx, int rx) {
  if (p == nullptr) return;
  for (int i = 0; i < lanes; ++i) {
    LaneMonitors l;
    l.lane = i + 1;
    l.tx_bias_ma = milliamps(p, bias + 2 * i);
    l.tx_power_mw = milliwatts(p, tx + 2 * i);
    l.rx_power_mw = milliwatts(p, rx + 2 * i);
    r.lanes.push_back(l);
  }
}

std::string value_or_dash(const std::optional<double>& v, int decimals, const char* unit = "") {
  if (!v) return "-";
  return format_fixed(*v, decimals) + (*unit != '\0' ? std::string(" ") + unit : "");
}

std::string dbm_text(const std::optional<double>& mw) {
  if (!mw) return "-";
  return *mw > 0 ? format_fixed(10.0 * std::log10(*mw), 2) : "-inf";
}

std::string power_text(const std::optional<double>& mw) {
  if (!mw) return "-";
  return format_fixed(*mw, 4) + " mW / " + dbm_text(mw) + " dBm";
}

// A monitor value for JSON, rounded to the resolution of its unit.
Json optional_json(const std::optional<double>& v, double steps_per_unit) {
  if (!v) return nullptr;
  return json_number(std::round(*v * steps_per_unit) / steps_per_unit);
}

// ---- tables of SFF-8024 ----

// Connector type (SFF-8024 table 4-3).
std::string connector_text(int c) {
  switch (c) {
    case 0x00: return "unknown or unspecified";
    case 0x01: return "SC";
    case 0x02: return "Fibre Channel style 1 copper";
    case 0x03: return "Fibre Channel style 2 copper";
    case 0x04: return "BNC/TNC";
    case 0x05: return "Fibre Channel coax headers";
    case 0x06: return "FiberJack";
    case 0x07: return "LC";
    case 0x08: return "MT-RJ";
    case 0x09: return "MU";
    case 0x0A: return "SG";
    case 0x0B: return "optical pigtail";
    case 0x0C: return "MPO 1x12";
    case 0x0D: return "MPO 2x16";
    case 0x20: return "HSSDC II";
    case 0x21: return "copper pigtail";
    case 0x22: return "RJ45";
    case 0x23: return "no separable connector";
    case 0x24: return "MXC 2x16";
    case 0x25: return "CS optical connector";
    case 0x26: return "SN (mini CS) optical connector";
    case 0x27: return "MPO 2x12";
    case 0x28: return "MPO 1x16";
    default: return "reserved or vendor specific";
  }
}

// Extended specification compliance (SFF-8024 table 4-4), SFP byte 36 and QSFP byte 192.
std::string extended_compliance_text(int c) {
  switch (c) {
    case 0x01: return "100G AOC or 25GAUI C2M AOC (BER 5e-5)";
    case 0x02: return "100GBASE-SR4 or 25GBASE-SR";
    case 0x03: return "100GBASE-LR4 or 25GBASE-LR";
    case 0x04: return "100GBASE-ER4 or 25GBASE-ER";
    case 0x05: return "100GBASE-SR10";
    case 0x06: return "100G CWDM4";
    case 0x07: return "100G PSM4 parallel SMF";
    case 0x08: return "100G ACC or 25GAUI C2M ACC (BER 5e-5)";
    case 0x0B: return "100GBASE-CR4, 25GBASE-CR CA-L or 50GBASE-CR2 with RS FEC";
    case 0x0C: return "25GBASE-CR CA-S or 50GBASE-CR2 with BASE-R FEC";
    case 0x0D: return "25GBASE-CR CA-N or 50GBASE-CR2 without FEC";
    case 0x18: return "100G AOC or 25GAUI C2M AOC (BER 1e-12)";
    case 0x19: return "100G ACC or 25GAUI C2M ACC (BER 1e-12)";
    case 0x1C: return "10GBASE-T with SFI";
    case 0x1D: return "100G CLR4";
    case 0x20: return "100G SWDM4";
    case 0x21: return "100G PAM4 BiDi";
    case 0x25: return "100GBASE-DR";
    case 0x26: return "100G-FR or 100GBASE-FR1";
    case 0x27: return "100G-LR or 100GBASE-LR1";
    default: {
      char code[40];
      std::snprintf(code, sizeof code, "extended compliance 0x%02x", c);
      return code;
    }
  }
}

// Host electrical interface codes (SFF-8024 table 4-5), CMIS application descriptors.
std::string host_interface_text(int c) {
  static const char* const kNames[] = {
      "undefined",    "1000BASE-CX",   "XAUI",          "XFI",           "SFI",
      "25GAUI C2M",   "XLAUI C2M",     "XLPPI",         "LAUI-2 C2M",    "50GAUI-2 C2M",
      "50GAUI-1 C2M", "CAUI-4 C2M",    "100GAUI-4 C2M", "100GAUI-2 C2M", "200GAUI-8 C2M",
      "200GAUI-4 C2M", "400GAUI-16 C2M", "400GAUI-8 C2M"};
  if (c >= 0 && c < static_cast<int>(std::size(kNames))) return kNames[c];
  char code[32];
  std::snprintf(code, sizeof code, "host interface 0x%02x", c);
  return code;
}

// One compliance byte: the names of its bits that are set, bit 7 first.
void bits_named(std::vector<std::string>& out, int byte, const char* const names[8]) {
  for (int bit = 7; bit >= 0; --bit)
    if ((byte >> bit) & 1 && names[7 - bit] != nullptr) out.push_back(names[7 - bit]);
}

std::string oui_text(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 3)) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x", p->at(a), p->at(a + 1), p->at(a + 2));
  return text;
}

uint8_t byte_at(const MemoryPage* p, int a) { return p != nullptr && p->holds(a) ? p->at(a) : 0; }

// A length field: value x unit, absent when 0 (the module does not support it).
std::optional<double> length(const MemoryPage* p, int a, double unit) {
  const int v = byte_at(p, a);
  if (v == 0) return std::nullopt;
  return v * unit;
}

// Four thresholds in the order every standard keeps them: high alarm, low alarm, high
// warning, low warning, each a 16-bit value read by `value`.
template <class Read>
std::optional<Thresholds> thresholds_at(const MemoryPage* p, int a, Read value) {
  if (p == nullptr || !p->holds(a, 8)) return std::nullopt;
  return Thresholds{*value(p, a), *value(p, a + 2), *value(p, a + 4), *value(p, a + 6)};
}

Flags flags_of(bool ha, bool la, bool hw, bool lw) { return Flags{ha, la, hw, lw}; }

// Lane flags kept as four bytes (high alarm, low alarm, high warning, low warning) with
// one bit per lane, lane 1 in bit 0 (CMIS page 11h).
Flags lane_flags_cmis(const MemoryPage* p, int first, int lane) {
  auto bit = [&](int k) { return ((byte_at(p, first + k) >> (lane - 1)) & 1) != 0; };
  return flags_of(bit(0), bit(1), bit(2), bit(3));
}

// Lane flags of SFF-8636: two lanes per byte, the odd lane in the high nibble (bits 7-4:
// high alarm, low alarm, high warning, low warning).
Flags lane_flags_8636(const MemoryPage* p, int first, int lane) {
  const int byte = byte_at(p, first + (lane - 1) / 2);
  const int nibble = (lane % 2 == 1) ? byte >> 4 : byte;
  return flags_of(nibble & 8, nibble & 4, nibble & 2, nibble & 1);
}

// ---- one decoder per standard ----

// SFF-8472: A0h identity, A2h diagnostics.
void decode_sfp(ModuleReport& r, const MemoryPage* a0, const MemoryPage* a2) {
  r.connector = byte_at(a0, 2);
  // A0h bytes 3-10: transceiver compliance codes; byte 36: extended compliance.
  static const char* const k10G[8] = {"10GBASE-ER", "10GBASE-LRM", "10GBASE-LR", "10GBASE-SR",
                                      "InfiniBand 1X SX", "InfiniBand 1X LX",
                                      "InfiniBand 1X copper active", "InfiniBand 1X copper passive"};
  static const char* const kEth[8] = {"BASE-PX", "BASE-BX10", "100BASE-FX", "100BASE-LX/LX10",
                                      "1000BASE-T", "1000BASE-CX", "1000BASE-LX", "1000BASE-SX"};
  static const char* const kCable[8] = {nullptr, nullptr, nullptr, nullptr,
                                        "active cable", "passive cable", nullptr, nullptr};
  bits_named(r.compliance, byte_at(a0, 3), k10G);
  bits_named(r.compliance, byte_at(a0, 6), kEth);
  bits_named(r.compliance, byte_at(a0, 8), kCable);
  if (byte_at(a0, 36) != 0) r.compliance.push_back(extended_compliance_text(byte_at(a0, 36)));
  // Byte 12: nominal rate in 100 MBd; 0xFF: byte 66 in 250 MBd.
  const int br = byte_at(a0, 12);
  if (br == 0xFF)
    r.nominal_bit_rate_mbps = byte_at(a0, 66) * 250.0;
  else if (br != 0)
    r.nominal_bit_rate_mbps = br * 100.0;
  // Byte 8 bits 2-3: a copper cable, whose byte 18 is its length and 60-61 no wavelength.
  const bool copper = (byte_at(a0, 8) & 0x0C) != 0;
  r.lengths.smf_km = length(a0, 14, 1.0);     // byte 14: SMF, km
  r.lengths.smf_m = length(a0, 15, 100.0);    // byte 15: SMF, 100 m
  r.lengths.om2_m = length(a0, 16, 10.0);     // byte 16: 50 um OM2, 10 m
  r.lengths.om1_m = length(a0, 17, 10.0);     // byte 17: 62.5 um OM1, 10 m
  if (copper)
    r.lengths.copper_m = length(a0, 18, 1.0);  // byte 18: copper, m
  else
    r.lengths.om4_m = length(a0, 18, 10.0);    // byte 18: OM4, 10 m
  r.lengths.om3_m = length(a0, 19, 10.0);     // byte 19: OM3, 10 m
  if (auto wl = u16(a0, 60); wl && *wl != 0 && !copper) r.wavelength_nm = *wl;  // 60-61, nm
  r.vendor_oui = oui_text(a0, 37);                                              // 37-39

  // A0h byte 92: bit 6 digital diagnostics implemented, bit 4 externally calibrated.
  const int ddm = byte_at(a0, 92);
  if ((ddm & 0x40) == 0) {
    r.notes.push_back("the module implements no digital diagnostics (A0h byte 92)");
    return;
  }
  if ((ddm & 0x10) != 0)
    r.notes.push_back("externally calibrated: the monitor values are shown uncalibrated");
  r.temperature_c = temperature(a2, 96);  // A2h 96-97
  r.supply_v = volts(a2, 98);             // A2h 98-99
  lanes_from(r, a2, 1, 100, 102, 104);    // A2h bias 100, TX power 102, RX power 104
  // A2h 0-39: thresholds of temperature, Vcc, bias, TX power, RX power (8 bytes each).
  r.thresholds[kTemperature] = thresholds_at(a2, 0, temperature);
  r.thresholds[kSupply] = thresholds_at(a2, 8, volts);
  r.thresholds[kTxBias] = thresholds_at(a2, 16, milliamps);
  r.thresholds[kTxPower] = thresholds_at(a2, 24, milliwatts);
  r.thresholds[kRxPower] = thresholds_at(a2, 32, milliwatts);
  // A0h byte 93 bit 7: alarm and warning flags implemented; A2h 112-113 alarms, 116-117
  // warnings: bit 7 temperature high, 6 low, 5 Vcc high, 4 low, 3 bias high, 2 low,
  // 1 TX power high, 0 low; byte 113/117 bit 7 RX power high, 6 low.
  const int options = byte_at(a0, 93);
  if ((options & 0x80) != 0 && a2 != nullptr && !r.lanes.empty()) {
    const int a1 = byte_at(a2, 112), a2b = byte_at(a2, 113), w1 = byte_at(a2, 116), w2 = byte_at(a2, 117);
    r.temperature_flags = flags_of(a1 & 0x80, a1 & 0x40, w1 & 0x80, w1 & 0x40);
    r.supply_flags = flags_of(a1 & 0x20, a1 & 0x10, w1 & 0x20, w1 & 0x10);
    LaneMonitors& l = r.lanes.front();
    l.tx_bias_flags = flags_of(a1 & 0x08, a1 & 0x04, w1 & 0x08, w1 & 0x04);
    l.tx_power_flags = flags_of(a1 & 0x02, a1 & 0x01, w1 & 0x02, w1 & 0x01);
    l.rx_power_flags = flags_of(a2b & 0x80, a2b & 0x40, w2 & 0x80, w2 & 0x40);
  }
  // A0h byte 93 bits 5 and 4: soft TX fault and soft RX LOS in A2h byte 110 (bits 2, 1).
  if (a2 != nullptr && !r.lanes.empty()) {
    const int status = byte_at(a2, 110);
    if ((options & 0x20) != 0) r.lanes.front().tx_fault = (status & 0x04) != 0;
    if ((options & 0x10) != 0) r.lanes.front().rx_los = (status & 0x02) != 0;
  }
}

// SFF-8636: lower page (monitors, flags), page 00h (identity), page 03h (thresholds).
void decode_qsfp(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0, const MemoryPage* p3) {
  r.connector = byte_at(p0, 130);
  // Page 00h byte 131: 10/40G Ethernet compliance; bit 7: extended, in byte 192.
  static const char* const kEth[8] = {nullptr, "10GBASE-LRM", "10GBASE-LR", "10GBASE-SR",
                                      "40GBASE-CR4", "40GBASE-SR4", "40GBASE-LR4",
                                      "40G active cable (XLPPI)"};
  const int eth = byte_at(p0, 131);
  bits_named(r.compliance, eth, kEth);
  if ((eth & 0x80) != 0) r.compliance.push_back(extended_compliance_text(byte_at(p0, 192)));
  // Byte 140: nominal rate in 100 Mb/s; 0xFF: byte 222 in 250 Mb/s.
  const int br = byte_at(p0, 140);
  if (br == 0xFF)
    r.nominal_bit_rate_mbps = byte_at(p0, 222) * 250.0;
  else if (br != 0)
    r.nominal_bit_rate_mbps = br * 100.0;
  // Byte 147 bits 7-4: transmitter technology; 0xA and above are copper cables.
  const bool copper = (byte_at(p0, 147) >> 4) >= 0x0A;
  r.lengths.smf_km = length(p0, 142, 1.0);   // byte 142: SMF, km
  r.lengths.om3_m = length(p0, 143, 2.0);    // byte 143: OM3, 2 m
  r.lengths.om2_m = length(p0, 144, 1.0);    // byte 144: OM2, m
  r.lengths.om1_m = length(p0, 145, 1.0);    // byte 145: OM1, m
  if (copper)
    r.lengths.copper_m = length(p0, 146, 1.0);  // byte 146: copper, m
  else
    r.lengths.om4_m = length(p0, 146, 2.0);     // byte 146: OM4, 2 m
  if (auto wl = u16(p0, 186); wl && *wl != 0 && !copper) r.wavelength_nm = *wl * 0.05;  // 186-187
  r.vendor_oui = oui_text(p0, 165);                                                      // 165-167

  r.temperature_c = temperature(lower, 22);  // lower 22-23
  r.supply_v = volts(lower, 26);             // lower 26-27
  lanes_from(r, lower, 4, 42, 50, 34);       // RX power 34-41, TX bias 42-49, TX power 50-57
  if (lower != nullptr) {
    // Byte 6: temperature flags, byte 7: Vcc flags (bits 7-4: high alarm, low alarm,
    // high warning, low warning); 9-10 RX power, 11-12 TX bias, 13-14 TX power per lane;
    // byte 3 bits 0-3 RX LOS, byte 4 bits 0-3 TX fault, lane 1 in bit 0.
    const int t = byte_at(lower, 6), v = byte_at(lower, 7);
    r.temperature_flags = flags_of(t & 0x80, t & 0x40, t & 0x20, t & 0x10);
    r.supply_flags = flags_of(v & 0x80, v & 0x40, v & 0x20, v & 0x10);
    for (auto& l : r.lanes) {
      l.rx_power_flags = lane_flags_8636(lower, 9, l.lane);
      l.tx_bias_flags = lane_flags_8636(lower, 11, l.lane);
      l.tx_power_flags = lane_flags_8636(lower, 13, l.lane);
      l.rx_los = ((byte_at(lower, 3) >> (l.lane - 1)) & 1) != 0;
      l.tx_fault = ((byte_at(lower, 4) >> (l.lane - 1)) & 1) != 0;
    }
  }
  // Page 03h: temperature 128, Vcc 144, RX power 176, TX bias 184, TX power 192.
  r.thresholds[kTemperature] = thresholds_at(p3, 128, temperature);
  r.thresholds[kSupply] = thresholds_at(p3, 144, volts);
  r.thresholds[kRxPower] = thresholds_at(p3, 176, milliwatts);
  r.thresholds[kTxBias] = thresholds_at(p3, 184, milliamps);
  r.thresholds[kTxPower] = thresholds_at(p3, 192, milliwatts);
}

// CMIS: lower memory, page 00h (identity), 01h (lengths, wavelength, what is monitored),
// 02h (thresholds), 11h bank 0 (lane monitors and flags of lanes 1-8).
void decode_cmis(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0,
                 const MemoryPage* p1, const MemoryPage* p2, const MemoryPage* p11) {
  r.connector = byte_at(p0, 203);  // page 00h byte 203
  // Lower byte 85: media type; 86-89: the first application descriptor (host interface
  // 86, media interface 87, lane counts 88).
  static const char* const kMedia[] = {"undefined", "multimode fibre", "single-mode fibre",
                                       "passive copper", "active cable", "BASE-T"};
  const int media = byte_at(lower, 85);
  if (byte_at(lower, 86) != 0 && byte_at(lower, 86) != 0xFF) {
    char app[160];
    std::snprintf(app, sizeof app, "%s, media interface 0x%02x on %s, %d host / %d media lanes",
                  host_interface_text(byte_at(lower, 86)).c_str(), byte_at(lower, 87),
                  media < static_cast<int>(std::size(kMedia)) ? kMedia[media] : "reserved media",
                  byte_at(lower, 88) >> 4, byte_at(lower, 88) & 0x0F);
    r.compliance.push_back(app);
  }
  r.vendor_oui = oui_text(p0, 145);  // page 00h 145-147
  // Page 00h byte 202: cable assembly length, bits 7-6 multiplier (0.1, 1, 10, 100 m).
  const int cable = byte_at(p0, 202);
  if ((cable & 0x3F) != 0) {
    static const double kMultiplier[] = {0.1, 1.0, 10.0, 100.0};
    r.lengths.copper_m = (cable & 0x3F) * kMultiplier[cable >> 6];
  }
  // Page 01h: 132 SMF (bits 7-6: 0.1 or 1 km), 133 OM5, 134 OM4, 135 OM3 (2 m), 136 OM2 (m).
  const int smf = byte_at(p1, 132);
  if ((smf & 0x3F) != 0) r.lengths.smf_km = (smf & 0x3F) * ((smf >> 6) == 1 ? 1.0 : 0.1);
  r.lengths.om5_m = length(p1, 133, 2.0);
  r.lengths.om4_m = length(p1, 134, 2.0);
  r.lengths.om3_m = length(p1, 135, 2.0);
  r.lengths.om2_m = length(p1, 136, 1.0);
  if (auto wl = u16(p1, 138); wl && *wl != 0) r.wavelength_nm = *wl * 0.05;  // 138-139, 0.05 nm

  r.temperature_c = temperature(lower, 14);  // lower 14-15
  r.supply_v = volts(lower, 16);             // lower 16-17
  if (lower != nullptr) {
    // Lower byte 9: bit 0 temperature high alarm, 1 low alarm, 2 high warning, 3 low
    // warning; bits 4-7 the same for Vcc.
    const int f = byte_at(lower, 9);
    r.temperature_flags = flags_of(f & 0x01, f & 0x02, f & 0x04, f & 0x08);
    r.supply_flags = flags_of(f & 0x10, f & 0x20, f & 0x40, f & 0x80);
  }
  // Page 01h byte 160 advertises the lane monitors (bit 0 TX bias, bit 1 TX power, bit 2
  // RX power) and scales the bias (bits 3-4: x1, x2, x4).
  if (p1 == nullptr || !p1->holds(160)) return;
  const int advertised = p1->at(160);
  const double bias_scale = 1 << ((advertised >> 3) & 0x3);
  // Page 11h: TX power 154-169, TX bias 170-185 (2 uA units), RX power 186-201, lanes 1-8;
  // flags: 134 TX fault, 138-141 TX power, 142-145 TX bias, 146 RX LOS, 148-151 RX power.
  lanes_from(r, p11, 8, 170, 154, 186);
  for (auto& lane : r.lanes) {
    if ((advertised & 0x01) == 0) lane.tx_bias_ma.reset();
    if (lane.tx_bias_ma) *lane.tx_bias_ma *= bias_scale;
    if ((advertised & 0x02) == 0) lane.tx_power_mw.reset();
    if ((advertised & 0x04) == 0) lane.rx_power_mw.reset();
    if (p11 == nullptr) continue;
    const int bit = lane.lane - 1;
    lane.tx_fault = ((byte_at(p11, 134) >> bit) & 1) != 0;
    lane.rx_los = ((byte_at(p11, 146) >> bit) & 1) != 0;
    if (lane.tx_power_mw) lane.tx_power_flags = lane_flags_cmis(p11, 138, lane.lane);
    if (lane.tx_bias_ma) lane.tx_bias_flags = lane_flags_cmis(p11, 142, lane.lane);
    if (lane.rx_power_mw) lane.rx_power_flags = lane_flags_cmis(p11, 148, lane.lane);
  }
  // Page 02h: temperature 128, Vcc 136, TX power 176, TX bias 184, RX power 192.
  r.thresholds[kTemperature] = thresholds_at(p2, 128, temperature);
  r.thresholds[kSupply] = thresholds_at(p2, 136, volts);
  r.thresholds[kTxPower] = thresholds_at(p2, 176, milliwatts);
  r.thresholds[kTxBias] = thresholds_at(p2, 184, milliamps);
  r.thresholds[kRxPower] = thresholds_at(p2, 192, milliwatts);
  if (auto& t = r.thresholds[kTxBias]) {
    t->high_alarm *= bias_scale;
    t->low_alarm *= bias_scale;
    t->high_warning *= bias_scale;
    t->low_warning *= bias_scale;
  }
}

// INF-8077i: lower memory (monitors, thresholds, flags), page 01h (identity).
void decode_xfp(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p1) {
  r.connector = byte_at(p1, 130);
  // Page 01h byte 131: 10G Ethernet compliance (bit 7 10GBASE-SR, 6 -LR, 5 -ER, 4 -LRM,
  // 3 -SW, 2 -LW, 1 -EW).
  static const char* const kEth[8] = {"10GBASE-SR", "10GBASE-LR", "10GBASE-ER", "10GBASE-LRM",
                                      "10GBASE-SW", "10GBASE-LW", "10GBASE-EW", nullptr};
  bits_named(r.compliance, byte_at(p1, 131), kEth);
  r.lengths.smf_km = length(p1, 142, 1.0);     // byte 142: SMF, km
  r.lengths.om3_m = length(p1, 143, 2.0);      // byte 143: extended 50 um, 2 m
  r.lengths.om2_m = length(p1, 144, 1.0);      // byte 144: 50 um, m
  r.lengths.om1_m = length(p1, 145, 1.0);      // byte 145: 62.5 um, m
  r.lengths.copper_m = length(p1, 146, 1.0);   // byte 146: copper, m
  if (auto wl = u16(p1, 186); wl && *wl != 0) r.wavelength_nm = *wl * 0.05;  // 186-187
  r.vendor_oui = oui_text(p1, 165);                                          // 165-167
  r.temperature_c = temperature(lower, 96);  // lower 96-97
  lanes_from(r, lower, 1, 100, 102, 104);    // bias 100, TX power 102, RX power 104
  // Lower 2-9 temperature thresholds, 18-25 bias, 26-33 TX power, 34-41 RX power.
  r.thresholds[kTemperature] = thresholds_at(lower, 2, temperature);
  r.thresholds[kTxBias] = thresholds_at(lower, 18, milliamps);
  r.thresholds[kTxPower] = thresholds_at(lower, 26, milliwatts);
  r.thresholds[kRxPower] = thresholds_at(lower, 34, milliwatts);
  // Lower 80-81 alarm flags, 82-83 warning flags: byte 80 bit 7 temperature high, 6 low,
  // 3 bias high, 2 low, 1 TX power high, 0 low; byte 81 bit 7 RX power high, 6 low.
  if (lower != nullptr && !r.lanes.empty()) {
    const int a1 = byte_at(lower, 80), a2 = byte_at(lower, 81), w1 = byte_at(lower, 82), w2 = byte_at(lower, 83);
    r.temperature_flags = flags_of(a1 & 0x80, a1 & 0x40, w1 & 0x80, w1 & 0x40);
    LaneMonitors& l = r.lanes.front();
    l.tx_bias_flags = flags_of(a1 & 0x08, a1 & 0x04, w1 & 0x08, w1 & 0x04);
    l.tx_power_flags = flags_of(a1 & 0x02, a1 & 0x01, w1 & 0x02, w1 & 0x01);
    l.rx_power_flags = flags_of(a2 & 0x80, a2 & 0x40, w2 & 0x80, w2 & 0x40);
  }
}

Json flags_json(const std::optional<Flags>& f) {
  if (!f) return nullptr;
  return Json{{"high_alarm", f->high_alarm}, {"low_alarm", f->low_alarm},
              {"high_warning", f->high_warning}, {"low_warning", f->low_warning}};
}

Json optional_bool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

// JSON rounding of each monitor: the resolution of its unit.
constexpr double kSteps[kMonitors] = {256, 1e4, 1e3, 1e4, 1e4};

// "3 flags raised: temperature high warning, ..." for the text view.
std::vector<std::string> raised(const ModuleReport& r) {
  std::vector<std::string> out;
  auto add = [&](const std::string& what, const std::optional<Flags>& f) {
    if (!f) return;
    if (f->high_alarm) out.push_back(what + " high alarm");
    if (f->low_alarm) out.push_back(what + " low alarm");
    if (f->high_warning) out.push_back(what + " high warning");
    if (f->low_warning) out.push_back(what + " low warning");
  };
  add("temperature", r.temperature_flags);
  add("supply voltage", r.supply_flags);
  for (const auto& l : r.lanes) {
    const std::string lane = r.lanes.size() > 1 ? "lane " + std::to_string(l.lane) + " " : "";
    add(lane + "laser bias", l.tx_bias_flags);
    add(lane + "transmit power", l.tx_power_flags);
    add(lane + "receive power", l.rx_power_flags);
    if (l.rx_los.value_or(false)) out.push_back(lane + "loss of signal");
    if (l.tx_fault.value_or(false)) out.push_back(lane + "transmitter fault");
  }
  return out;
}

std::string length_text(const LinkLengths& l) {
  std::string out;
  auto add = [&](const std::optional<double>& v, const char* what, const char* unit) {
    if (!v) return;
    out += (out.empty() ? "" : ", ") + format_fixed(*v, *v == std::floor(*v) ? 0 : 1) + " " + unit + " " + what;
  };
  add(l.smf_km, "SMF", "km");
  add(l.smf_m, "SMF", "m");
  add(l.om5_m, "OM5", "m");
  add(l.om4_m, "OM4", "m");
  add(l.om3_m, "OM3", "m");
  add(l.om2_m, "OM2", "m");
  add(l.om1_m, "OM1", "m");
  add(l.copper_m, "copper", "m");
  return out;
}

}  // namespace

const char* module_type_name(ModuleType t) {
  switch (t) {
    case ModuleType::Qsfp: return "qsfp";
    case ModuleType::QsfpDd: return "qsfpdd";
    case ModuleType::Sfp: return "sfp";
    case ModuleType::Xfp: return "xfp";
  }
  return "";
}

std::optional<ModuleType> type_from_identifier(int id) {
  switch (id) {
    case 0x0C: case 0x0D: case 0x11: return ModuleType::Qsfp;
    case 0x18: case 0x19: case 0x1E: return ModuleType::QsfpDd;
    case 0x03: return ModuleType::Sfp;
    case 0x06: return ModuleType::Xfp;
    default: return std::nullopt;
  }
}

const char* monitor_key(Monitor m) {
  static const char* const kKeys[kMonitors] = {"temperature_c", "supply_v", "tx_bias_ma",
                                                "tx_power_mw", "rx_power_mw"};
  return kKeys[m];
}

std::vector<PageRequest> pages_of(ModuleType type) {
  switch (type) {
    case ModuleType::Qsfp:
      return {{"lower page", 0, 128, 0, 0, 0},
              {"page 00h", 128, 128, 0x00, 0, 0},
              {"page 03h", 128, 128, 0x03, 0, 0}};
    case ModuleType::QsfpDd:
      return {{"lower memory", 0, 128, 0, 0, 0},
              {"page 00h", 128, 128, 0x00, 0, 0},
              {"page 01h", 128, 128, 0x01, 0, 0},
              {"page 02h", 128, 128, 0x02, 0, 0},
              {"page 11h", 128, 128, 0x11, 0, 0}};
    case ModuleType::Sfp:
      return {{"A0h", 0, 256, 0, 0, 0xA0}, {"A2h", 0, 128, 0, 0, 0xA2}};
    case ModuleType::Xfp:
      return {{"lower memory", 0, 128, 0, 0, 0}, {"page 01h", 128, 128, 0x01, 0, 0}};
  }
  return {};
}

std::vector<PageRequest> pages_present(ModuleType type, const MemoryPage& lower) {
  std::vector<PageRequest> all = pages_of(type);
  // CMIS lower byte 2 bit 7, SFF-8636 lower byte 2 bit 2: flat memory, page 00h only.
  const int status = lower.holds(2) ? lower.at(2) : 0;
  if ((type == ModuleType::QsfpDd && (status & 0x80) != 0) ||
      (type == ModuleType::Qsfp && (status & 0x04) != 0))
    all.resize(2);
  return all;
}

ModuleReport decode_module(ModuleType type, std::vector<MemoryPage> pages) {
  ModuleReport r;
  r.type = type;
  r.pages = std::move(pages);
  const auto& ps = r.pages;
  // Identity fields: where each standard keeps them.
  struct Layout {
    const char* standard;
    const char* id_page;    // identifier byte 0
    const char* text_page;  // vendor name, part, revision, serial, date code
    int vendor, part, revision, revision_length, serial, date;
  };
  static const Layout kLayouts[] = {
      {"SFF-8636", "lower page", "page 00h", 148, 168, 184, 2, 196, 212},
      {"CMIS", "lower memory", "page 00h", 129, 148, 164, 2, 166, 182},
      {"SFF-8472", "A0h", "A0h", 20, 40, 56, 4, 68, 84},
      {"INF-8077i", "lower memory", "page 01h", 148, 168, 184, 2, 196, 212},
  };
  const Layout& l = kLayouts[static_cast<int>(type)];
  const MemoryPage* id = find(ps, l.id_page);
  const MemoryPage* text = find(ps, l.text_page);
  r.standard = l.standard;
  r.identifier = id && id->holds(0) ? id->at(0) : 0;
  r.identifier_name = identifier_text(r.identifier);
  r.vendor_name = text_field(text, l.vendor, 16);
  r.part_number = text_field(text, l.part, 16);
  r.revision = text_field(text, l.revision, l.revision_length);
  r.serial_number = text_field(text, l.serial, 16);
  date_field(text, l.date, &r.date_code, &r.lot);

  switch (type) {
    case ModuleType::Qsfp: decode_qsfp(r, id, text, find(ps, "page 03h")); break;
    case ModuleType::QsfpDd:
      decode_cmis(r, id, text, find(ps, "page 01h"), find(ps, "page 02h"), find(ps, "page 11h"));
      break;
    case ModuleType::Sfp: decode_sfp(r, id, find(ps, "A2h")); break;
    case ModuleType::Xfp: decode_xfp(r, id, text); break;
  }
  if (r.connector) r.connector_name = connector_text(*r.connector);
  return r;
}

std::vector<std::string> hex_dump(const MemoryPage& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < page.bytes.size(); i += 16) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "0x%04zX:", page.first + i);
    for (std::size_t j = i; j < i + 16 && j < page.bytes.size(); ++j)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", page.bytes[j]);
    out.push_back(line);
  }
  return out;
}

Json module_json(const ModuleReport& r, bool raw) {
  auto text_or_null = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
  Json j;
  j["type"] = module_type_name(r.type);
  j["standard"] = r.standard;
  j["identifier"] = r.identifier;
  j["identifier_name"] = r.identifier_name;
  j["connector"] = r.connector ? Json(*r.connector) : Json(nullptr);
  j["connector_name"] = text_or_null(r.connector_name);
  j["compliance"] = r.compliance;
  j["nominal_bit_rate_mbps"] = optional_json(r.nominal_bit_rate_mbps, 1);
  j["lengths"] = {{"smf_km", optional_json(r.lengths.smf_km, 10)},
                  {"smf_m", optional_json(r.lengths.smf_m, 1)},
                  {"om1_m", optional_json(r.lengths.om1_m, 1)},
                  {"om2_m", optional_json(r.lengths.om2_m, 1)},
                  {"om3_m", optional_json(r.lengths.om3_m, 1)},
                  {"om4_m", optional_json(r.lengths.om4_m, 1)},
                  {"om5_m", optional_json(r.lengths.om5_m, 1)},
                  {"copper_m", optional_json(r.lengths.copper_m, 10)}};
  j["wavelength_nm"] = optional_json(r.wavelength_nm, 100);
  j["vendor_name"] = r.vendor_name;
  j["vendor_oui"] = text_or_null(r.vendor_oui);
  j["part_number"] = r.part_number;
  j["revision"] = text_or_null(r.revision);
  j["serial_number"] = r.serial_number;
  j["date_code"] = r.date_code;
  j["lot"] = text_or_null(r.lot);
  j["temperature_c"] = optional_json(r.temperature_c, kSteps[kTemperature]);
  j["supply_v"] = optional_json(r.supply_v, kSteps[kSupply]);
  j["flags"] = {{"temperature_c", flags_json(r.temperature_flags)},
                {"supply_v", flags_json(r.supply_flags)}};
  Json thresholds;
  for (int m = 0; m < kMonitors; ++m) {
    const auto& t = r.thresholds[m];
    const double steps = kSteps[m];
    thresholds[monitor_key(static_cast<Monitor>(m))] =
        t ? Json{{"high_alarm", optional_json(t->high_alarm, steps)},
                 {"low_alarm", optional_json(t->low_alarm, steps)},
                 {"high_warning", optional_json(t->high_warning, steps)},
                 {"low_warning", optional_json(t->low_warning, steps)}}
          : Json(nullptr);
  }
  j["thresholds"] = thresholds;
  Json lanes = Json::array();
  for (const auto& l : r.lanes) {
    Json lane;
    lane["lane"] = l.lane;
    lane["tx_bias_ma"] = optional_json(l.tx_bias_ma, kSteps[kTxBias]);
    lane["tx_power_mw"] = optional_json(l.tx_power_mw, kSteps[kTxPower]);
    lane["rx_power_mw"] = optional_json(l.rx_power_mw, kSteps[kRxPower]);
    lane["rx_los"] = optional_bool(l.rx_los);
    lane["tx_fault"] = optional_bool(l.tx_fault);
    lane["flags"] = {{"tx_bias_ma", flags_json(l.tx_bias_flags)},
                     {"tx_power_mw", flags_json(l.tx_power_flags)},
                     {"rx_power_mw", flags_json(l.rx_power_flags)}};
    lanes.push_back(lane);
  }
  j["lanes"] = lanes;
  j["notes"] = r.notes;
  if (raw) {
    Json pages = Json::array();
    for (const auto& p : r.pages) {
      Json page;
      page["name"] = p.name;
      page["first"] = p.first;
      page["bytes"] = p.bytes;
      pages.push_back(page);
    }
    j["pages"] = pages;
  }
  return j;
}

void print_module(const ModuleReport& r, bool raw) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%02x", r.identifier);
  std::string connector;
  if (r.connector) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%02x", *r.connector);
    connector = std::string(code) + " (" + r.connector_name + ")";
  }
  std::string compliance;
  for (const auto& c : r.compliance) compliance += (compliance.empty() ? "" : ", ") + c;
  Fields f = {
      {"identifier", std::string(id) + " (" + r.identifier_name + ")"},
      {"standard", r.standard},
      {"connector", connector},
      {"transceiver compliance", compliance},
      {"nominal bit rate", r.nominal_bit_rate_mbps ? format_fixed(*r.nominal_bit_rate_mbps, 0) + " Mb/s" : ""},
      {"link length", length_text(r.lengths)},
      {"laser wavelength", r.wavelength_nm ? format_fixed(*r.wavelength_nm, 2) + " nm" : ""},
      {"vendor name", r.vendor_name},
      {"vendor OUI", r.vendor_oui},
      {"vendor part number", r.part_number},
      {"vendor revision", r.revision},
      {"vendor serial number", r.serial_number},
      {"date code", r.date_code},
      {"lot", r.lot},
      {"module temperature", value_or_dash(r.temperature_c, 2, "degrees C")},
      {"module voltage", value_or_dash(r.supply_v, 4, "V")},
  };
  if (r.lanes.size() == 1) {
    const LaneMonitors& l = r.lanes.front();
    f.push_back({"laser bias current", value_or_dash(l.tx_bias_ma, 3, "mA")});
    f.push_back({"transmit power", power_text(l.tx_power_mw)});
    f.push_back({"receiver signal power", power_text(l.rx_power_mw)});
  }
  static const char* const kNames[kMonitors] = {"temperature", "supply voltage", "laser bias",
                                                "transmit power", "receive power"};
  static const int kDecimals[kMonitors] = {2, 4, 3, 4, 4};
  static const char* const kUnits[kMonitors] = {"degrees C", "V", "mA", "mW", "mW"};
  for (int m = 0; m < kMonitors; ++m) {
    const auto& t = r.thresholds[m];
    if (!t) continue;
    auto v = [&](double x) { return format_fixed(x, kDecimals[m]); };
    f.push_back({std::string(kNames[m]) + " thresholds",
                 "alarm " + v(t->low_alarm) + " to " + v(t->high_alarm) + ", warning " +
                     v(t->low_warning) + " to " + v(t->high_warning) + " " + kUnits[m]});
  }
  const auto flags = raised(r);
  std::string flag_text;
  for (const auto& x : flags) flag_text += (flag_text.empty() ? "" : ", ") + x;
  f.push_back({"alarm and warning flags", flags.empty() ? "none raised" : flag_text});
  for (const auto& n : r.notes) f.push_back({"note", n});
  for (auto& field : f)
    if (field.second.empty()) field.second = "-";
  print_fields(f);
  if (r.lanes.size() > 1) {
    Table t({"lane", "bias mA", "TX mW", "TX dBm", "RX mW", "RX dBm"});
    for (const auto& l : r.lanes)
      t.add({std::to_string(l.lane), value_or_dash(l.tx_bias_ma, 3), value_or_dash(l.tx_power_mw, 4),
             dbm_text(l.tx_power_mw), value_or_dash(l.rx_power_mw, 4), dbm_text(l.rx_power_mw)});
    std::printf("\n");
    t.print();
  }
  if (!raw) return;
  for (const auto& p : r.pages) {
    std::printf("\n%s\n", p.name.c_str());
    for (const auto& l : hex_dump(p)) std::printf("  %s\n", l.c_str());
  }
  std::fflush(stdout);
}

}  // namespace bkcli
