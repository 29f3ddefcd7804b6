// Clock-profile text: both readers take any text without crashing, and whatever they
// accept holds exactly what was asked of it, and only entries that read back the same.
#include <cstdlib>
#include <string>

#include "clocking/clock_profile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 400);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const auto fixed = bertkit::ParseFixedProfile(text, count);
  if (fixed.ok() && fixed.entries.size() != count) std::abort();
  if (!fixed.ok() && !fixed.entries.empty()) std::abort();  // a refused text applies nothing
  const auto variable = bertkit::ParseVariableProfile(text);
  if (variable.entries.size() > bertkit::kProfileMaxVariableEntries) std::abort();
  if (!variable.ok() && !variable.entries.empty()) std::abort();
  // What a reader accepted, written the system's way, reads back the same.
  if (variable.ok() && !variable.entries.empty()) {
    std::vector<uint16_t> a, v;
    for (const auto& e : variable.entries) {
      a.push_back(e.address);
      v.push_back(e.value);
    }
    const auto again = bertkit::ParseFixedProfile(bertkit::FormatProfile(a, v), a.size());
    if (!again.ok() || again.entries != variable.entries) std::abort();
  }
  bertkit::ProfileHeaderNumber(text);
  return 0;
}
