// A complete simulated instrument: the firmware with every peripheral model fitted.
#pragma once

#include <memory>

#include "sim/firmware/firmware.h"

namespace bertsim {

std::shared_ptr<Firmware> make_instrument(const BoardProfile& profile = {});

}  // namespace bertsim
