// The demo's bathtub step: one channel's bathtub with its dual-Dirac fit, RJ, DJ and TJ at
// 1e-12 printed beside the jitter the simulator was given, the plot written to
// demo-bathtub.svg in the current directory.
#pragma once

#include "render/output.h"
#include "progress.h"
#include "session.h"
#include "sim/wire/server.h"

namespace bkcli {

void demo_bathtub_step(const Session& session, bertsim::Server& simulator, int channel, bool text,
                       Json& doc, Progress& progress);

}  // namespace bkcli
