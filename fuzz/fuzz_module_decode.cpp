// The command line's module decoder (SFF-8472, SFF-8636, CMIS, INF-8077i) on memory pages
// of any content: a type, then the bytes of every page it reads, as a module could hold
// them. The decode, its JSON and its text never crash.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "modules/module_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bkcli::ModuleType types[] = {bkcli::ModuleType::Qsfp, bkcli::ModuleType::QsfpDd,
                                     bkcli::ModuleType::Sfp, bkcli::ModuleType::Xfp};
  const bkcli::ModuleType type = types[in.ConsumeIntegralInRange<int>(0, 3)];
  std::vector<bkcli::PageRequest> requests = bkcli::pages_of(type);
  std::vector<bkcli::MemoryPage> pages;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const bkcli::PageRequest& r = requests[i];
    bkcli::MemoryPage page{r.name, r.first, in.ConsumeBytes<uint8_t>(static_cast<std::size_t>(r.length))};
    page.bytes.resize(static_cast<std::size_t>(r.length), 0);  // a short input reads as zeros
    pages.push_back(std::move(page));
    if (i == 0) requests = bkcli::pages_present(type, pages.front());
  }
  const bkcli::ModuleReport report = bkcli::decode_module(type, pages);
  const bool raw = in.ConsumeBool();
  // The JSON keeps only numbers (not-a-number becomes null) and valid text: dump() throws
  // on text that is not UTF-8, which would be a crash of `bertkit module --json`.
  const std::string text = bkcli::module_json(report, raw).dump(-1, ' ', false, bkcli::Json::error_handler_t::strict);
  if (text.empty()) std::abort();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) {
    std::FILE* saved = stdout;
    stdout = sink;
    bkcli::print_module(report, raw);
    stdout = saved;
    std::fclose(sink);
  }
  return 0;
}
