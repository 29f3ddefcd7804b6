/*
 * Formats results for the terminal and as JSON. The number formatters return strings, which tables
 * and field lists align by display width instead of bytes. Two helpers derive a count of decimals
 * from an uncertainty or a step, with -1 meaning that none can be derived. JSON documents start in
 * new_document, are filled by the caller and are printed whole.
 */
#include "render/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bkcli {
namespace {

// Only the start is examined, so "1.2 ± 0.3" and "0x1F" count as numeric, while a lone sign does
// not.
bool looks_numeric(const std::string& s) {
  if (s.empty()) return false;
  const char c = s[0];
  return (c >= '0' && c <= '9') || ((c == '-' || c == '+') && s.size() > 1);
}

// Display width: every UTF-8 sequence counts as one column.
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad(const std::string& s, std::size_t w, bool right) {
  // printf pads by bytes, which would misalign "±" or a dash, so the fill is built here. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::string fill(w > width(s) ? w - width(s) : 0, ' ');
  return right ? fill + s : s + fill;
}

std::string printf_string(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

Json new_document(const std::string& command) {
  return Json{{"schema", kSchemaVersion}, {"command", command}};
}

void print_json(const Json& document) {
  std::fputs(document.dump(2).c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_fields(const Fields& fields, int indent) {
  std::size_t w = 0;
  for (const auto& [name, value] : fields) w = std::max(w, width(name));
  for (const auto& [name, value] : fields)
    std::printf("%*s%s  %s\n", indent, "", pad(name, w, false).c_str(), value.c_str());
  std::fflush(stdout);
}

std::vector<std::string> Table::lines() const {
  // The header fixes the number of columns: extra cells in a row are ignored and missing ones
  // print blank.
  std::vector<std::size_t> w(header_.size(), 0);
  std::vector<bool> numeric(header_.size(), true);
  for (std::size_t c = 0; c < header_.size(); ++c) w[c] = width(header_[c]);
  for (const auto& row : rows_)
    for (std::size_t c = 0; c < row.size() && c < w.size(); ++c) {
      w[c] = std::max(w[c], width(row[c]));
      // One cell of words makes the whole column left-aligned; placeholders for a missing value
      // leave it right-aligned.
      if (!looks_numeric(row[c]) && row[c] != "n/a" && row[c] != "-" && row[c] != "\u2014") numeric[c] = false;
    }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < w.size(); ++c) {
      const std::string cell = c < cells.size() ? cells[c] : "";
      if (c > 0) out += "  ";
      out += pad(cell, w[c], numeric[c]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  std::vector<std::string> out{line(header_)};
  for (const auto& row : rows_) out.push_back(line(row));
  return out;
}

void Table::print(int indent) const {
  for (const auto& l : lines()) std::printf("%*s%s\n", indent, "", l.c_str());
  std::fflush(stdout);
}

std::string format_ber(double ber) {
  if (std::isnan(ber)) return "\u2014";  // no BER: the channel is not locked
  if (ber == 0.0) return "0";
  return printf_string("%.2e", ber);
}

std::string format_exact(double v) { return printf_string("%.10g", v); }

std::string format_count(uint64_t n) { return std::to_string(n); }

std::string format_bits(double bits) {
  if (bits < 1e6) return format_count(static_cast<uint64_t>(bits));
  return printf_string("%.3e", bits);
}

std::string format_fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Keeps two significant digits when the leading part is below 2.95, else one. 0.0234 leads at -2
// and gets 2 - 1 + 2 = 3 decimals (0.023); 0.05 gets 2. At 2.95 two digits would already round to
// 3.0.
int decimals_for_uncertainty(double uncertainty) {
  if (!(uncertainty > 0) || !std::isfinite(uncertainty)) return -1;
  // The decade of the leading digit, after rounding to one digit (0.0096 leads as 0.01).
  int lead = static_cast<int>(std::floor(std::log10(uncertainty)));
  if (uncertainty / std::pow(10.0, lead) >= 9.5) ++lead;
  const int significant = uncertainty / std::pow(10.0, lead) < 2.95 ? 2 : 1;
  return std::max(0, significant - 1 - lead);
}

// Gives one digit finer than the step's leading digit: 0.1 gives 2 and 0.5 gives 1. The 1e-9 keeps
// round-off from turning an exact 2 into 1.
int decimals_for_step(double step) {
  if (!(step > 0) || !std::isfinite(step)) return -1;
  return std::max(0, static_cast<int>(std::floor(-std::log10(step / 10) + 1e-9)));
}

// Value and uncertainty share the same decimals: 1.23456 with 0.0234 gives "1.235 ± 0.023".
std::string format_with_uncertainty(double v, double uncertainty, int fallback) {
  if (!std::isfinite(v)) return "\u2014";
  const int d = decimals_for_uncertainty(uncertainty);
  // A fallback of -1, which decimals_for_step can return, becomes 0 decimals.
  if (d < 0) return format_fixed(v, std::max(0, fallback));
  return format_fixed(v, d) + " \u00b1 " + format_fixed(uncertainty, d);
}

std::string format_hex(uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

Json json_number(double v) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

void add_written_files(Json& document, const std::string& svg, const std::string& csv) {
  // An empty path leaves the key out altogether.
  if (!svg.empty()) document["svg"] = svg;
  if (!csv.empty()) document["csv"] = csv;
}

void print_written_files(const char* svg_label, const std::string& svg, const std::string& csv) {
  if (!svg.empty()) std::printf("  %-15s%s\n", svg_label, svg.c_str());
  if (!csv.empty()) std::printf("  %-15s%s\n", "points", csv.c_str());
}

}  // namespace bkcli
