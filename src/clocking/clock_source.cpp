/*
 * Turns a line rate into reference-clock settings by trying each listed divisor, keeping the
 * references inside a band, and returning one by position.
 */
#include "clocking/clock_source.h"

namespace bertkit {

std::optional<ReferenceChoice> ClockSource_Z77_61M::SelectReference(double rate, int index) {
  Choices.clear();
  for (int32_t d : ReferenceDivisors) {
    const double reference = rate * 1000.0 / d;
    if (reference >= Ref8LowMhz && reference <= Ref8HighMhz && reference < RefCeilingMhz)
      Choices.push_back({rate, 8, d, reference, reference * 8});
    if (reference >= Ref4LowMhz && reference <= Ref4HighMhz && reference < RefCeilingMhz)
      Choices.push_back({rate, 4, d, reference, reference * 4});
  }
  // Choices is already filled here, so an index of -1 returns nothing yet leaves the list
  // readable.
  if (index < 0 || static_cast<std::size_t>(index) >= Choices.size()) return std::nullopt;
  return Choices[static_cast<std::size_t>(index)];
}

}  // namespace bertkit
