/*
 * Turns typed text into range-checked numbers and builds the one sentence for a refused command
 * line. Two strict readers accept a string only when it is consumed to its end. The parse
 * functions wrap them and report through usage_error, while the CLI11 validators wrap the same
 * readers and return their sentence as a string. Both take the range wording from the same
 * helpers. usage_text later finds a validator's sentence inside CLI11's message by searching for
 * "wants ", so that wording and that search must change together.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "errors.h"
#include "render/output.h"
#include "sim/options.h"

namespace bkcli {
namespace {

std::string number_range(double low, double high, const std::string& unit) {
  return "a number from " + format_exact(low) + " to " + format_exact(high) +
         (unit.empty() ? "" : " " + unit);
}

std::string integer_words(long long low, long long high) {
  return "an integer from " + std::to_string(low) + " to " + std::to_string(high);
}

// The base is chosen by hand, so "010" reads as ten and not as octal. A bare "0x" is too short to
// count as hexadecimal and is refused when decimal reading stops at the x. `*out` is written only
// on success.
bool read_integer(const std::string& text, long long* out) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* start = text.c_str() + (hex ? 2 : 0);
  // strtoll would take a sign after the skipped prefix, so "0x-5" has to be refused here.
  if (hex && (*start == '-' || *start == '+')) return false;
  // strtoll reports overflow through errno and does not clear it on success, so a stale value
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(start, &end, hex ? 16 : 10);
  if (errno != 0 || end == start || *end != '\0') return false;
  *out = v;
  return true;
}

// strtod also reads "nan" and "inf", and an overflowing number comes back as infinity, so a caller
// must test the result with isfinite.
bool read_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

// "--column" of "--column: ..." in a CLI11 validation message.
std::string option_of(const std::string& what) {
  const auto colon = what.find(": ");
  return colon == std::string::npos ? "" : what.substr(0, colon);
}

const CLI::App* subcommand_named(const CLI::App& app, const std::string& name) {
  // Given a filter, CLI11 searches the defined subcommands; without one it lists only those
  // already parsed, which a refused command line may not have reached.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

}  // namespace

long long parse_integer(const std::string& text, const std::string& option, long long low,
                        long long high) {
  long long v = 0;
  if (!read_integer(text, &v) || v < low || v > high)
    usage_error(option + " wants " + integer_words(low, high) + ", not '" + text + "'");
  return v;
}

double parse_number(const std::string& text, const std::string& option, double low,
                    double high, const std::string& unit) {
  double v = 0;
  // NaN fails both comparisons, so the test is written to let only a number in range pass.
  if (!read_number(text, &v) || !std::isfinite(v) || !(v >= low && v <= high))
    usage_error(option + " wants " + number_range(low, high, unit) + ", not '" + text + "'");
  return v;
}

// The unit letter is cut off and the rest read as a plain number: "90m" gives 90 * 60 = 5400
// seconds. A lone "m" leaves an empty string, which read_number refuses.
double parse_duration(const std::string& text, const std::string& option) {
  double scale = 1;
  std::string number = text;
  if (!text.empty()) {
    switch (text.back()) {
      case 's': scale = 1; number.pop_back(); break;
      case 'm': scale = 60; number.pop_back(); break;
      case 'h': scale = 3600; number.pop_back(); break;
      case 'd': scale = 86400; number.pop_back(); break;
      default: break;
    }
  }
  double v = 0;
  // The product is tested as well, since a finite number can overflow once scaled, as "1e308d"
  // does.
  if (!read_number(number, &v) || !std::isfinite(v) || !(v > 0) || !std::isfinite(v * scale))
    usage_error(option + " wants a positive duration: seconds (1.5) or with s, m, h or d (90m, 3d), not '" +
                text + "'");
  return v * scale;
}

// The bounds and unit are captured by value because the validator is used after this call has
// returned. An empty string tells CLI11 that the value is accepted.
CLI::Validator finite_range(double low, double high, const std::string& unit) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double v = 0;
        if (read_number(text, &v) && std::isfinite(v) && v >= low && v <= high) return "";
        return "wants " + number_range(low, high, unit) + ", not '" + text + "'";
      },
      "[" + format_exact(low) + " - " + format_exact(high) + "]");
}

CLI::Validator integer_range(long long low, long long high) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long v = 0;
        if (read_integer(text, &v) && v >= low && v <= high) return "";
        return "wants " + integer_words(low, high) + ", not '" + text + "'";
      },
      "[" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

std::string usage_text(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args) {
  const std::string what = e.what();
  // A value our validators refused: "--column: wants an integer from 0 to 255, not '300'".
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    const std::string option = option_of(what);
    // The option name comes from before the colon and the sentence from "wants " on, which drops
    // the colon between them.
    const auto wants = what.find("wants ");
    if (!option.empty() && wants != std::string::npos) return option + " " + what.substr(wants);
  }
  // A missing option or positional value: "--level is required", "channel is required".
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
      what.find("subcommand") == std::string::npos) {
    const auto is = what.find(" is required");
    if (is != std::string::npos) {
      std::string name = what.substr(0, is);
      if (name.rfind("--", 0) != 0) {  // a positional: CLI11 names it in its own words
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return name + " is required";
    }
  }
  // An option of a command written before the command: "bertkit --host X info".
  if (!args.empty() && args.front().rfind("--", 0) == 0) {
    // "--host=X" is cut at the equals sign, so that only the name is looked up.
    const std::string name = args.front().substr(0, args.front().find('='));
    // The first later word that names a subcommand decides. If that command lacks the option, the
    // search ends and the general text is used.
    for (std::size_t i = 1; i < args.size(); ++i) {
      const CLI::App* sub = subcommand_named(app, args[i]);
      if (sub == nullptr) continue;
      // check_lname compares long names without their dashes, hence the substr(2).
      for (const CLI::Option* o : sub->get_options())
        if (o->check_lname(name.substr(2)))
          return name + " goes after the command: bertkit " + args[i] + " " + name + " ...";
      break;
    }
  }
  return bertsim::parse_error_text(app, e, args);
}

}  // namespace bkcli
