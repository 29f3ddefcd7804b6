// INF-8077i: XFP modules.
//
// Memory map (lower memory 0-127; upper pages 128-255 selected by byte 127):
//   lower 0        identifier (SFF-8024)
//   lower 2-9      temperature thresholds;  18-25 TX bias;  26-33 TX power;  34-41 RX power
//   lower 80-81    alarm flags;  82-83 warning flags
//   lower 96-97    temperature;  100-105 TX bias, TX power, RX power
//   lower 110      status (bit 1: RX LOS)
//   01h 129        extended identifier: bits 7-6 power level, bit 5 no CDR, bit 4 no TX
//                  reference clock needed, bit 3 CLEI code present
//   01h 130        connector (SFF-8024)
//   01h 131        10G Ethernet compliance
//   01h 139        encoding, a bit map (7 64B/66B, 6 8B/10B, 5 SONET scrambled, 4 NRZ, 3 RZ)
//   01h 140-141    bit rate minimum and maximum, 100 MBd
//   01h 142-146    lengths: SMF km, OM3 2 m, OM2 m, OM1 m, copper m
//   01h 147        device technology (bits 7-4 transmitter technology)
//   01h 148-163    vendor name;  165-167 OUI;  168-183 part number;  184-185 revision
//   01h 186-187    wavelength, 0.05 nm;  188-189 its tolerance, 0.005 nm
//   01h 196-211    serial number;  212-219 date code
//   01h 220        diagnostic monitoring type (bit 3: RX power an average, else OMA)
#include "modules/memory_fields.h"
#include "modules/sff8024.h"

namespace bkcli {

using namespace fields;

namespace {

// Extended identifier, encoding, bit rate range, transmitter technology, wavelength
// tolerance, CDR.
void identification(ModuleReport& r, const MemoryPage& p1) {
  const int ext = p1.at(129);
  r.extended_identifier = ext;
  static const char* const kLevels[] = {"power level 1, 1.5 W max", "power level 2, 2.5 W max",
                                        "power level 3, 3.5 W max", "power level 4, over 3.5 W"};
  static const double kMaxPower[] = {1.5, 2.5, 3.5};
  r.power_class = 1 + (ext >> 6);
  if (*r.power_class < 4) r.max_power_w = kMaxPower[*r.power_class - 1];
  const bool cdr = (ext & 0x20) == 0;
  r.tx_cdr = cdr;
  r.rx_cdr = cdr;
  r.extended_identifier_text = {kLevels[ext >> 6], cdr ? "module with CDR" : "module without CDR",
                                (ext & 0x10) != 0 ? "TX reference clock input not required"
                                                  : "TX reference clock input required"};
  if ((ext & 0x08) != 0) r.extended_identifier_text.push_back("CLEI code present");
  r.encoding = p1.at(139);
  static const char* const kCodes[8] = {"64B/66B", "8B/10B", "SONET scrambled", "NRZ", "RZ",
                                        nullptr, nullptr, nullptr};
  std::vector<std::string> codes;
  bits_named(codes, p1.at(139), kCodes);
  for (const auto& c : codes) r.encoding_name += (r.encoding_name.empty() ? "" : ", ") + c;
  if (p1.at(140) != 0) r.bit_rate_min_mbps = p1.at(140) * 100.0;
  if (p1.at(141) != 0) r.bit_rate_max_mbps = p1.at(141) * 100.0;
  const int tech = p1.at(147) >> 4;
  r.transmitter_technology = tech < 8 ? sff8024::transmitter_technology_text(tech)
                                      : tech == 8 ? "copper or others" : "reserved";
  if (r.wavelength_nm) {
    if (auto tol = u16(&p1, 188)) r.wavelength_tolerance_nm = *tol * 0.005;
  }
  r.rx_power_measurement = (p1.at(220) & 0x08) != 0 ? "average" : "OMA";
}

}  // namespace

// INF-8077i: lower memory (monitors, thresholds, flags), page 01h (identity).
void decode_inf8077i(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p1) {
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
  if (p1 != nullptr && p1->holds(128, 128)) identification(r, *p1);
  r.temperature_c = temperature(lower, 96);  // lower 96-97
  lanes_from(r, lower, 1, 100, 102, 104);    // bias 100, TX power 102, RX power 104
  // Lower 2-9 temperature thresholds, 18-25 bias, 26-33 TX power, 34-41 RX power.
  r.thresholds[kTemperature] = thresholds_at(lower, 2, temperature);
  r.thresholds[kTxBias] = thresholds_at(lower, 18, milliamps);
  r.thresholds[kTxPower] = thresholds_at(lower, 26, milliwatts);
  r.thresholds[kRxPower] = thresholds_at(lower, 34, milliwatts);
  if (lower != nullptr && lower->holds(110) && !r.lanes.empty())
    r.lanes.front().rx_los = (lower->at(110) & 0x02) != 0;  // lower 110 bit 1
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

}  // namespace bkcli
