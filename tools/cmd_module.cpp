/*
 * Registers `module` without options; its action returns 1 without opening a session.
 */
#include "commands.h"
namespace bkcli {
Command add_module_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("module", "decode the plugged module");
  return {cmd, [] { return 1; }};
}
}  // namespace bkcli
