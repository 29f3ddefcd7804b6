// The demo's eye step: one channel's eye scanned, its size printed, its heat map written
// to demo-eye.svg in the current directory; then one equaliser step (the DFE on) that
// opens it, drawn to demo-eye-dfe.svg, and the DFE off again.
#pragma once

#include "render/output.h"
#include "progress.h"
#include "session.h"

namespace bkcli {

void demo_eye_step(const Session& session, int channel, bool text, Json& doc, Progress& progress);

}  // namespace bkcli
