// bertkit info: what is on the other end of the connection.
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "run/identity.h"

namespace bkcli {

// Registers the info subcommand and returns it with the action that runs it. The action holds the
// options through a shared_ptr, so they outlive this function and are still there when it runs
// after parsing. When it runs, it opens a session, reads the identity once and prints that one
// result, either as text or as JSON with the identity's keys merged into the top level of the
// document.
Command add_info_command(CLI::App& app) {
  auto o = std::make_shared<CommonOptions>();
  auto* cmd = app.add_subcommand(
      "info", "board type and name, channels, serial numbers, firmware, temperature, revisions");
  add_common_options(cmd, *o, true);
  cmd->footer(std::string(
      "Where the time goes: connecting reads the board type, the revision registers and\n"
      "every channel's stored line rate from board memory (80 ms per channel on a real\n"
      "board, so 1.3 s on a 16-channel board); info shows those rates without reading them\n"
      "again and adds a few register reads.\n\n") + kExitCodeHelp);
  return {cmd, [o] {
            Progress progress;
            Session session(o->host, o->timeout_s, progress);
            const Identity id = read_identity(session, progress);
            if (o->json)
            {
              Json j = new_document("info");
              const Json body = identity_json(id);
              for (const auto& [k, v] : body.items()) j[k] = v;
              print_json(j);
            }
            else
              print_identity(id);
            return 0;
          }};
}

}  // namespace bkcli
