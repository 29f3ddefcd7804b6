// INF-8077i: XFP modules.
//
// Memory map (lower memory 0-127; upper pages 128-255 selected by byte 127):
//   lower 0        identifier (SFF-8024)
//   lower 2-9      temperature thresholds;  18-25 TX bias;  26-33 TX power;  34-41 RX power
//   lower 80-81    alarm flags;  82-83 warning flags
//   lower 96-97    temperature;  100-105 TX bias, TX power, RX power
//   01h 130        connector (SFF-8024)
//   01h 131        10G Ethernet compliance
//   01h 142-146    lengths: SMF km, OM3 2 m, OM2 m, OM1 m, copper m
//   01h 148-163    vendor name;  165-167 OUI;  168-183 part number;  184-185 revision
//   01h 186-187    wavelength, 0.05 nm
//   01h 196-211    serial number;  212-219 date code
#include "modules/memory_fields.h"

namespace bkcli {

using namespace fields;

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

}  // namespace bkcli
