// The demo's transmitter step: output levels set in mV through the board's own
// calibration, and the swing the simulated generator then puts out (its link state), so
// the two calibrations are seen to agree; SJ in ps the same way on a board with a stress
// calibration.
#pragma once

#include "render/output.h"
#include "progress.h"
#include "session.h"
#include "sim/wire/server.h"

namespace bkcli {

void demo_settings_step(const Session& session, bertsim::Server& simulator, int channel, bool text,
                        Json& doc, Progress& progress);

}  // namespace bkcli
