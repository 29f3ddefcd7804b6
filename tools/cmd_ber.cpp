#include "commands.h"
namespace bkcli {
Command add_ber_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("ber", "instant or real-time bit-error ratio");
  return {cmd, [] { return 1; }};
}
}  // namespace bkcli
