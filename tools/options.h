// Reading what the user typed: numbers, integers and durations with their ranges, and the
// one sentence a bad command line gets. Every failure is a usage failure (exit code 2)
// that names the option and its valid range; not-a-number and infinities are never in a
// range.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace bkcli {

// An integer: decimal, or hexadecimal with 0x ("--target wants an integer from 0 to 15,
// not '16'").
long long parse_integer(const std::string& text, const std::string& option, long long low,
                        long long high);
// A finite number within low..high ("--level wants a number from 0 to 2000 mV, not 'nan'").
double parse_number(const std::string& text, const std::string& option, double low,
                    double high, const std::string& unit = "");
// A duration: seconds as a number ("90", "1.5") or with a unit: "30s", "15m", "12h", "3d".
// Positive and finite; the sentence names `option`.
double parse_duration(const std::string& text, const std::string& option);

// Validators for CLI11 options that check the same way and say the same sentence.
CLI::Validator finite_range(double low, double high, const std::string& unit = "");
CLI::Validator integer_range(long long low, long long high);

// The sentence for a command line CLI11 refused: "--column wants an integer from 0 to 255,
// not '300'", "unknown option --frobnicate", "--host goes after the command: bertkit info
// --host ...".
std::string usage_text(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args);

}  // namespace bkcli
