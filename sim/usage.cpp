// Parse errors in the program's own words: bertsim and bertkit share them.
#include <cctype>

#include "sim/options.h"

namespace bertsim {
namespace {

const CLI::App* find_subcommand(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->check_name(name)) return sub;
  return nullptr;
}

// The option `name` as `app` or, for a subcommand, one of its parents knows it.
const CLI::Option* find_option(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent())
    if (const CLI::Option* o = app->get_option_no_throw(name)) return o;
  return nullptr;
}

bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  // A negative number is a value, not an option.
  return !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

std::string lower_first(std::string s) {
  if (!s.empty() && std::isupper(static_cast<unsigned char>(s[0])) &&
      !(s.size() > 1 && std::isupper(static_cast<unsigned char>(s[1]))))
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e,
                             const std::vector<std::string>& args) {
  // Walk the words as the parser does, to name the first one nobody takes.
  const CLI::App* current = &app;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (looks_like_option(arg)) {
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const CLI::Option* option = find_option(current, name);
      if (option == nullptr) {
        if (name == "-h" || name == "--help") continue;
        return "unknown option " + name;
      }
      const int expected = option->get_items_expected_max();
      if (eq != std::string::npos || expected == 0) continue;
      if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
        return name + " wants a value";
      ++i;
      // A repeatable option takes the following words up to the next option.
      if (expected > 1)
        while (i + 1 < args.size() && !looks_like_option(args[i + 1]) &&
               find_subcommand(*current, args[i + 1]) == nullptr)
          ++i;
      continue;
    }
    if (const CLI::App* sub = find_subcommand(*current, arg)) {
      current = sub;
      continue;
    }
    const bool has_commands =
        !current->get_subcommands([](const CLI::App*) { return true; }).empty();
    if (has_commands) return "unknown command '" + arg + "'";
    return "unexpected argument '" + arg + "'";
  }
  // "Could not convert: --board = x"
  const std::string what = e.what();
  const std::string prefix = "Could not convert: ";
  const auto equals = what.find(" = ");
  if (what.rfind(prefix, 0) == 0 && equals != std::string::npos) {
    const std::string name = what.substr(prefix.size(), equals - prefix.size());
    const CLI::Option* option = find_option(current, name);
    const std::string type = option == nullptr ? "" : option->get_type_name();
    const std::string wanted = type == "INT" || type == "UINT" ? "an integer" : "a number";
    return name + " wants " + wanted + ", not '" + what.substr(equals + 3) + "'";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
      std::string(e.what()).find("subcommand") != std::string::npos)
    return "a command is required";
  return lower_first(e.what());
}

}  // namespace bertsim
