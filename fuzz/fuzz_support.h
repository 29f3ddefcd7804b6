// Shared pieces of the fuzz targets: a device object whose instrument is the fuzz input.
//
// A target is one file fuzz/fuzz_NAME.cpp defining LLVMFuzzerTestOneInput (CMake builds
// every such file into its own libFuzzer program fuzz_NAME), with its seed corpus in
// fuzz/corpus/fuzz_NAME/. `./run.sh fuzz [SECONDS]` runs every target.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace bertfuzz {

// An instrument that answers each frame from the fuzz input: a control byte taken from the
// end of the input chooses a whole reply (below 0xF0), a reply cut short (0xF0..0xFE, in
// fifteenths of its length) or none (0xFF); the reply bytes come from the front. When the
// input is used up the instrument either goes silent or answers zeros, as the input's
// first byte chose.
class ScriptedInstrument {
 public:
  explicit ScriptedInstrument(FuzzedDataProvider& input)
      : input_(input), silent_at_end_(input.ConsumeBool()) {}

  static std::size_t respond(void* self, const uint8_t*, uint8_t* reply, std::size_t want) {
    auto& s = *static_cast<ScriptedInstrument*>(self);
    std::size_t n = want;
    if (s.input_.remaining_bytes() == 0) {
      if (s.silent_at_end_) return 0;
    } else {
      const uint8_t control = s.input_.ConsumeIntegral<uint8_t>();
      if (control == 0xFF) return 0;
      if (control >= 0xF0) n = want * (control - 0xF0u) / 15u;
    }
    const std::size_t got = s.input_.ConsumeData(reply, n);
    for (std::size_t i = got; i < n; ++i) reply[i] = 0;
    return n;
  }

 private:
  FuzzedDataProvider& input_;
  bool silent_at_end_;
};

// A BER from the input for the curve fits: mostly bathtub-like values (0, a power of ten
// down to 1e-16, a probability), sometimes anything a double can be.
inline double ber_from(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return 0.0;
    case 1: return std::pow(10.0, -in.ConsumeFloatingPointInRange<double>(0.0, 16.0));
    case 2: return in.ConsumeProbability<double>();
    default: return in.ConsumeFloatingPoint<double>();
  }
}

// The environment every target runs in: no pauses, nothing traced.
inline void quiet_environment() {
  ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  ::unsetenv("BERTKIT_TRACE");
}

}  // namespace bertfuzz
