// The panel's view of the measurement record (--store): the runs stored by the
// measurement commands, listed and each one read back whole. One store connection,
// used by one request at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "render/output.h"

namespace bkcli::store {
class Store;
}

namespace bkserve {

using bkcli::Json;

class History {
 public:
  // Opens the record; throws a Failure (exit code 8) when it cannot be opened.
  explicit History(const std::string& url);
  ~History();

  std::string where() const;
  // The newest `limit` runs, newest first.
  Json runs(int limit);
  // One run; null when there is no such run.
  Json run(int64_t id);
  // One run as comma-separated sections; "" when there is no such run.
  std::string run_csv(int64_t id);

 private:
  std::mutex mutex_;
  std::unique_ptr<bkcli::store::Store> store_;
};

}  // namespace bkserve
