// SFF-8024 code tables.
//
// Memory map: none of its own. The codes are read from
//   identifier                 SFF-8472 A0h 0, SFF-8636 lower 0, CMIS lower 0, INF-8077i lower 0
//   connector                  SFF-8472 A0h 2, SFF-8636 00h 130, CMIS 00h 203, INF-8077i 01h 130
//   extended compliance        SFF-8472 A0h 36, SFF-8636 00h 192
//   host electrical interface  CMIS lower 86 (first application descriptor)
//   encoding                   SFF-8472 A0h 11, SFF-8636 00h 139
//   transmitter technology     SFF-8636 00h 147 (bits 7-4), CMIS 00h 212, INF-8077i 01h 147
#include "modules/sff8024.h"

#include <cstdio>
#include <iterator>

namespace bkcli::sff8024 {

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

// Encoding (SFF-8024 table 4-2): the two columns agree on 0-3 and 7-8.
std::string encoding_text(int c, EncodingColumn column) {
  switch (c) {
    case 0x00: return "unspecified";
    case 0x01: return "8B/10B";
    case 0x02: return "4B/5B";
    case 0x03: return "NRZ";
    case 0x04: return column == EncodingColumn::Sff8472 ? "Manchester" : "SONET scrambled";
    case 0x05: return column == EncodingColumn::Sff8472 ? "SONET scrambled" : "64B/66B";
    case 0x06: return column == EncodingColumn::Sff8472 ? "64B/66B" : "Manchester";
    case 0x07: return "256B/257B (transcoded FEC-enabled data)";
    case 0x08: return "PAM4";
    default: return "reserved";
  }
}

std::string transmitter_technology_text(int c) {
  static const char* const kNames[] = {
      "850 nm VCSEL",
      "1310 nm VCSEL",
      "1550 nm VCSEL",
      "1310 nm FP",
      "1310 nm DFB",
      "1550 nm DFB",
      "1310 nm EML",
      "1550 nm EML",
      "others",
      "1490 nm DFB",
      "copper cable, unequalized",
      "copper cable, passive equalized",
      "copper cable, near and far end limiting active equalizers",
      "copper cable, far end limiting active equalizers",
      "copper cable, near end limiting active equalizers",
      "copper cable, linear active equalizers",
      "C-band tunable laser",
      "L-band tunable laser",
  };
  if (c >= 0 && c < static_cast<int>(std::size(kNames))) return kNames[c];
  return "reserved";
}

}  // namespace bkcli::sff8024
