// bertkit info: what is on the other end of the connection.
#include <memory>

#include "commands.h"
#include "identity.h"

namespace bkcli {

Command add_info_command(CLI::App& app) {
  // The action shares ownership of the options: CLI11 writes into them while parsing, after this
  // function has returned, and the action reads them later still. A plain local would be gone by
  // then.
  auto o = std::make_shared<CommonOptions>();
  auto* cmd = app.add_subcommand(
      "info", "board type and name, channels, serial numbers, firmware, temperature, revisions");
  add_common_options(cmd, *o, true);
  return {cmd, [o] {
            Progress progress;
            Session session(o->host, o->timeout_s, progress);
            const Identity id = read_identity(session, progress);
            if (o->json)
              print_json(identity_json(id));
            else
              print_identity(id);
            return 0;
          }};
}

}  // namespace bkcli
