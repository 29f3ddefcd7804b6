#include "clocking/clock_profile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

namespace bertkit {
namespace {

// Splits text into lines; a line ends at "\n" (a "\r" before it is part of the ending).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // The next line without its ending, or nullopt at the end of the text.
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t end = text_.find('\n', pos_);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return line;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A C floating-point literal at the start of `s` (leading blanks, sign, decimal or "0x"
// hexadecimal). Returns the value and how many characters it took, or nullopt.
std::optional<std::pair<double, std::size_t>> read_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  if (hex) i += 2;
  if (i >= s.size() || s[i] == '+' || s[i] == '-') return std::nullopt;
  double v = 0.0;
  const char* first = s.data() + i;
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ec != std::errc() || ptr == first || !std::isfinite(v)) return std::nullopt;
  return std::make_pair(negative ? -v : v, static_cast<std::size_t>(ptr - s.data()));
}

// The low 16 bits of the value truncated toward zero, when it has an integer part.
std::optional<uint16_t> low16(double v) {
  const double t = std::trunc(v);
  if (!(t > -9.2e18 && t < 9.2e18)) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(t)) & 0xFFFFu);
}

// An entry line: address, one separator character, value; after the value only blanks
// or a further field (starting with ',').
std::optional<ProfileEntry> parse_entry(std::string_view line) {
  auto address = read_number(line);
  if (!address || address->second >= line.size()) return std::nullopt;
  const std::size_t rest_at = address->second + 1;  // one separator character
  auto value = read_number(line.substr(rest_at));
  if (!value) return std::nullopt;
  for (std::size_t i = rest_at + value->second; i < line.size(); ++i) {
    if (line[i] == ',') break;
    if (!is_blank(line[i])) return std::nullopt;
  }
  auto a = low16(address->first), v = low16(value->first);
  if (!a || !v) return std::nullopt;
  return ProfileEntry{*a, *v};
}

// A line has a second field when, split at ',' and '\r' with empty pieces dropped, it
// gives at least two pieces.
bool has_second_field(std::string_view line) {
  int fields = 0;
  bool in_field = false;
  for (char c : line) {
    if (c == ',' || c == '\r') {
      in_field = false;
    } else if (!in_field) {
      in_field = true;
      if (++fields == 2) return true;
    }
  }
  return false;
}

ProfileParse fail(ProfileParse p, ProfileError e, int line) {
  p.error = e;
  p.line = line;
  p.entries.clear();
  return p;
}

// Reads the header line; false (with the error set) when there is none or it is too long.
bool read_header(LineReader& lines, ProfileParse& p) {
  auto header = lines.next();
  if (!header) {
    p = fail(std::move(p), ProfileError::kNoHeader, 0);
    return false;
  }
  if (header->size() > static_cast<std::size_t>(kProfileMaxLineChars)) {
    p = fail(std::move(p), ProfileError::kLineTooLong, 1);
    return false;
  }
  p.header = std::string(*header);
  return true;
}

}  // namespace

std::string ProfileErrorText(ProfileError error, int line) {
  const std::string at = "line " + std::to_string(line);
  switch (error) {
    case ProfileError::kNone: return "no fault";
    case ProfileError::kMissing: return "file missing or unreadable";
    case ProfileError::kNoHeader: return "file is empty (no header line)";
    case ProfileError::kTooShort: return "file ends at " + at + ", before the reader's count of entries";
    case ProfileError::kTooLong: return "more than 500 entries (" + at + ")";
    case ProfileError::kLineTooLong: return at + " is longer than 99 characters";
    case ProfileError::kBadEntry: return at + " does not hold an address and a value";
    case ProfileError::kWriteFailed: return "file could not be written";
    case ProfileError::kNoPlan: return "the clock chip has no setting for this rate";
  }
  return "unknown fault";
}

ProfileParse ParseFixedProfile(std::string_view text, std::size_t count) {
  ProfileParse p;
  LineReader lines(text);
  if (!read_header(lines, p)) return p;
  p.entries.reserve(count);
  while (p.entries.size() < count) {
    auto line = lines.next();
    if (!line) return fail(std::move(p), ProfileError::kTooShort, lines.number());
    if (line->size() > static_cast<std::size_t>(kProfileMaxLineChars))
      return fail(std::move(p), ProfileError::kLineTooLong, lines.number());
    auto entry = parse_entry(*line);
    if (!entry) return fail(std::move(p), ProfileError::kBadEntry, lines.number());
    p.entries.push_back(*entry);
  }
  return p;
}

ProfileParse ParseVariableProfile(std::string_view text) {
  ProfileParse p;
  LineReader lines(text);
  if (!read_header(lines, p)) return p;
  while (auto line = lines.next()) {
    if (line->size() > static_cast<std::size_t>(kProfileMaxLineChars))
      return fail(std::move(p), ProfileError::kLineTooLong, lines.number());
    if (!has_second_field(*line)) break;
    if (p.entries.size() == kProfileMaxVariableEntries)
      return fail(std::move(p), ProfileError::kTooLong, lines.number());
    auto entry = parse_entry(*line);
    if (!entry) return fail(std::move(p), ProfileError::kBadEntry, lines.number());
    p.entries.push_back(*entry);
  }
  return p;
}

double ProfileHeaderNumber(std::string_view header) {
  auto n = read_number(header);
  return n ? n->first : 0.0;
}

std::string ProfileRateText(double rate) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(10);
  out << rate;
  return out.str();
}

std::string ProfileFileName(const std::string& directory, double rate) {
  return directory + ProfileRateText(rate) + ".clk";
}

std::string ProfileFileName(const std::string& directory, double rate1, double rate2) {
  return directory + ProfileRateText(rate1) + "_" + ProfileRateText(rate2) + ".clk";
}

std::string FormatProfile(const std::vector<uint16_t>& addresses, const std::vector<uint16_t>& values) {
  std::string out = "BertOnly\n";
  const std::size_t n = addresses.size() < values.size() ? addresses.size() : values.size();
  out.reserve(out.size() + n * 10);
  for (std::size_t i = 0; i < n; ++i) {
    out += std::to_string(addresses[i]);
    out += ',';
    out += std::to_string(values[i]);
    out += '\n';
  }
  return out;
}

}  // namespace bertkit
