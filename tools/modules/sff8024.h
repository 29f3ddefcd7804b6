// Code tables of SFF-8024 that every management-memory standard refers to: identifier
// values (table 4-1), encoding (4-2), connector types (4-3), extended specification
// compliance (4-4), host electrical interface codes (4-5); and the transmitter technology
// codes that SFF-8636, CMIS and INF-8077i share. Where each standard keeps the bytes that hold
// these codes is in its own file's memory map.
#pragma once

#include <string>

namespace bkcli::sff8024 {

std::string identifier_text(int id);             // "QSFP28", "SFP/SFP+/SFP28", ...
std::string connector_text(int c);               // "LC", "MPO 1x12", ...
std::string extended_compliance_text(int c);     // "100GBASE-SR4 or 25GBASE-SR", ...
std::string host_interface_text(int c);          // "400GAUI-8 C2M", ...
// Encoding: SFF-8472 and SFF-8636 number some codes differently (the table's two columns).
enum class EncodingColumn { Sff8472, Sff8636 };
std::string encoding_text(int c, EncodingColumn column);  // "64B/66B", "PAM4", ...
// Transmitter technology: SFF-8636 byte 147 bits 7-4, CMIS page 00h byte 212, INF-8077i
// byte 147 bits 7-4 (which names 8 "copper or others" and nothing above).
std::string transmitter_technology_text(int c);  // "850 nm VCSEL", ...

}  // namespace bkcli::sff8024
