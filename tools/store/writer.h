// Writes to the store on a thread of their own, in order, so that a measurement never
// waits for the disk or the server: post() hands a write over and returns; each write is
// still one transaction, committed as soon as the thread gets to it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

namespace bkcli::store {

class Writer {
 public:
  explicit Writer(Store& store);
  ~Writer();  // writes what is left, then ends the thread
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues one write; `what` names it in the failure text. After a failure nothing more is
  // written (the record stays as it was at the failure) and the writes are dropped.
  void post(std::string what, std::function<void(Store&)> write);
  // Waits until every write posted so far is committed (or failed).
  void flush();
  // "" while every write succeeded; else what failed, and why.
  std::string failure() const;

 private:
  void loop();
  Store& store_;
  mutable std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<std::pair<std::string, std::function<void(Store&)>>> queue_;
  bool busy_ = false, stopping_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace bkcli::store
