// What a command prints: aligned text for people, or one JSON document with --json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bkcli {

using Json = nlohmann::ordered_json;

// The version of every JSON document the commands print; the schema that describes them
// is schemas/bertkit-cli.schema.json (documented key by key in docs/cli.md).
inline constexpr const char* kSchemaVersion = "bertkit-cli/2";
// A new document of `command`: {"schema": "bertkit-cli/2", "command": "ber"}.
Json new_document(const std::string& command);

// Prints the document to stdout, indented, with a final newline.
void print_json(const Json& document);

// The files a plot command wrote: "svg"/"csv" members of its JSON document, and
// "  <svg_label>  path" / "  points  path" lines of its text report (empty paths are skipped).
void add_written_files(Json& document, const std::string& svg, const std::string& csv);
void print_written_files(const char* svg_label, const std::string& svg, const std::string& csv);

// "name   value" lines with the values in one column.
using Fields = std::vector<std::pair<std::string, std::string>>;
void print_fields(const Fields& fields, int indent = 0);

// A table with a header row; numbers are right-aligned, text left-aligned.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // The lines of the table, without line ends.
  std::vector<std::string> lines() const;
  void print(int indent = 0) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// Number formats shared by the commands.
std::string format_ber(double ber);             // "0", "2.50e-07", "—" (no BER) for not-a-number
std::string format_count(uint64_t n);           // "12345678" (no thousands separator)
std::string format_bits(double bits);           // "1.03e+10"
std::string format_fixed(double v, int decimals);
std::string format_exact(double v);             // "%.10g": for CSV
std::string format_hex(uint64_t v, int digits);  // "0x142B"
// Decimals that end a value at the last digit its uncertainty (the half-width of its
// interval) supports: the uncertainty to two significant digits when they begin with 1 or
// 2, else to one ("1.998 ± 0.015", "10.5 ± 0.2"); never below 0. -1 when the uncertainty
// is not a positive finite number.
int decimals_for_uncertainty(double uncertainty);
// Decimals whose last digit is no finer than a tenth of the measurement's step (a step of
// 0.76 ps gives 1: "2.4"); never below 0. -1 when the step is not a positive finite number.
int decimals_for_step(double step);
// "v ± u" at decimals_for_uncertainty(u); "v" at `fallback` decimals when there is no
// uncertainty; "—" when v is not a finite number.
std::string format_with_uncertainty(double v, double uncertainty, int fallback);
// A double for JSON: not-a-number and infinities become null.
Json json_number(double v);

}  // namespace bkcli
