// The demo's line-rate step: the simulated board's line rate changed once through the
// function of its board type (with the simulator's clock profiles in a temporary
// directory), then a short real-time BER run that counts at the new rate.
#pragma once

#include <vector>

#include "render/output.h"
#include "progress.h"
#include "session.h"

namespace bkcli {

void demo_rate_step(const Session& session, const std::vector<int>& channels, bool text, Json& doc,
                    Progress& progress);

}  // namespace bkcli
