// PAM4 user-pattern text: the block plan and the word parser of every form.
#include <string>

#include "fuzz_support.h"
#include "signal/pam4_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int form = in.ConsumeIntegralInRange<int>(0, 3);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const auto plan = bertkit::pam4::plan_pattern(text, form);
  if (plan.blocks.size() > bertkit::pam4::kBlockLimit) std::abort();
  const std::size_t per_word = bertkit::pam4::chars_per_word(form);
  if (text.size() >= per_word) bertkit::pam4::parse_word(text.data(), form);
  return 0;
}
