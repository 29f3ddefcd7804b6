/*
 * Runs queued store writes one at a time on a background thread. post() appends under the mutex
 * and wakes loop(), which runs the oldest entry; flush() sleeps until nothing is queued or
 * running. The first StoreError is kept and ends further writing.
 */
#include "store/writer.h"

#include <pthread.h>
#include <signal.h>

namespace bkcli::store {

Writer::Writer(Store& store) : store_(store) {
  // Ctrl-C and SIGTERM go to the measuring thread, whose waits they must cut short: the
  // writer starts with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so blocking comes before the start and the caller's
  // mask is restored after it.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { loop(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Writer::~Writer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void Writer::post(std::string what, std::function<void(Store&)> write) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) return;
    queue_.emplace_back(std::move(what), std::move(write));
  }
  work_.notify_one();
}

void Writer::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::string Writer::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void Writer::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    auto [what, write] = std::move(queue_.front());
    queue_.pop_front();
    // Marks the write already taken off the queue, so flush() cannot return while it runs.
    busy_ = true;
    // Unlocked during the write, so post() need not wait for the database.
    lock.unlock();
    std::string failed;
    try {
      write(store_);
    } catch (const StoreError& e) {
      failed = "the store stopped taking records at " + what + ": " + e.what();
    }
    lock.lock();
    busy_ = false;
    if (!failed.empty() && failure_.empty()) {
      failure_ = failed;
      // If the first of three queued writes fails, the other two are dropped and flush() wakes.
      queue_.clear();
    }
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace bkcli::store
