// Code tables of SFF-8024 that every management-memory standard refers to: identifier
// values (table 4-1), connector types (4-3), extended specification compliance (4-4),
// host electrical interface codes (4-5). Where each standard keeps the bytes that hold
// these codes is in its own file's memory map.
#pragma once

#include <string>

namespace bkcli::sff8024 {

std::string identifier_text(int id);             // "QSFP28", "SFP/SFP+/SFP28", ...
std::string connector_text(int c);               // "LC", "MPO 1x12", ...
std::string extended_compliance_text(int c);     // "100GBASE-SR4 or 25GBASE-SR", ...
std::string host_interface_text(int c);          // "400GAUI-8 C2M", ...

}  // namespace bkcli::sff8024
