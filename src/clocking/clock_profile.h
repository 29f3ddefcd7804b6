// Clock profiles: the text files that hold one clock-chip register image per line rate
// (or per pair of rates), and their names.
//
// A profile is a header line, then one entry per line: chip register address, one
// separator character, register value. Both numbers are C floating-point literals
// (leading blanks, decimal or "0x" hexadecimal), truncated to integers, low 16 bits kept.
// Lines end in "\n" or "\r\n" and hold at most 99 characters.
//
// Pure: text in, entries or the reason for refusing the text out. A loader reads the
// whole file and parses it before it writes anything to the chip, so a malformed file
// applies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bertkit {

struct ProfileEntry {
  uint16_t address = 0;
  uint16_t value = 0;
  bool operator==(const ProfileEntry&) const = default;
};

enum class ProfileError : uint8_t {
  kNone = 0,
  kMissing,       // the file could not be opened
  kNoHeader,      // the text is empty: not even a header line
  kTooShort,      // fewer entry lines than the reader's fixed count
  kTooLong,       // more than 500 entries for the variable-length reader
  kLineTooLong,   // a line of more than 99 characters
  kBadEntry,      // an entry line whose address or value does not parse
  kWriteFailed,   // a planned profile could not be stored
  kNoPlan,        // the frequency planner found no setting for the rate
};

// One sentence naming the fault ("file missing", "line 7 does not hold two numbers").
std::string ProfileErrorText(ProfileError error, int line);

struct ProfileParse {
  ProfileError error = ProfileError::kNone;
  int line = 0;           // 1-based line of the fault (0 when none applies)
  std::string header;     // the first line without its line end
  std::vector<ProfileEntry> entries;
  bool ok() const { return error == ProfileError::kNone; }
};

inline constexpr int kProfileMaxLineChars = 99;
inline constexpr std::size_t kProfileMaxVariableEntries = 500;

// A reader of exactly `count` entries (lines after them are not read).
ProfileParse ParseFixedProfile(std::string_view text, std::size_t count);
// The variable-length reader: entries until the first line without a second field
// (fields separated by ',' or '\r'), or the end of the text; at most 500.
ProfileParse ParseVariableProfile(std::string_view text);

// The header as the selector reader reads it: the leading number, 0 when there is none
// ("BertOnly" reads as 0).
double ProfileHeaderNumber(std::string_view header);

// A rate as the file names write it: at most 10 significant digits, no trailing zeros,
// no exponent for ordinary rates (25.78125 -> "25.78125", 28 -> "28").
std::string ProfileRateText(double rate);
// directory + rate + ".clk"; the directory is used as given (no separator added).
std::string ProfileFileName(const std::string& directory, double rate);
// directory + rate1 + "_" + rate2 + ".clk".
std::string ProfileFileName(const std::string& directory, double rate1, double rate2);

// The text of a profile the system writes: "BertOnly", then "address,value" lines in
// plain unsigned decimal, every line ended by "\n".
std::string FormatProfile(const std::vector<uint16_t>& addresses, const std::vector<uint16_t>& values);

}  // namespace bertkit
