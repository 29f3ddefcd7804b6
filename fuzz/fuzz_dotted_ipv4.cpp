// Dotted IPv4 text as the network settings parse it, and the text they format back.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "modules/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint16_t a = in.ConsumeIntegral<uint16_t>(), b = in.ConsumeIntegral<uint16_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();
  uint16_t octets[4] = {};
  const int n = bertkit::network::dotted_values(text.c_str(), octets);
  if (n < 0 || n > 4) std::abort();
  char out[bertkit::network::kReaderBufferSize];
  std::memset(out, 0x7F, sizeof out);
  if (bertkit::network::format_dotted(a, b, out) && std::memchr(out, '\0', sizeof out) == nullptr) std::abort();
  return 0;
}
