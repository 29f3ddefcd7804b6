/*
 * Hands each published event to the streams waiting for it: publish numbers and queues it under
 * the mutex and wakes the waiters, and wait returns what is newer than the caller's own position.
 */
#include "serve/event_hub.h"

namespace bkserve {

void EventHub::publish(const std::string& name, const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // Ids rise by one and the oldest events are dropped first: after 300 events, 45 to 300 remain,
    // and a stream at 10 resumes at 45.
    events_.push_back({next_id_++, name, data});
    while (events_.size() > kKept) events_.pop_front();
  }
  cv_.notify_all();
}

std::vector<Event> EventHub::wait(uint64_t& after, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || (!events_.empty() && events_.back().id > after); });
  std::vector<Event> out;
  if (closed_) return out;
  for (const auto& e : events_)
    if (e.id > after) out.push_back(e);
  if (!out.empty()) after = out.back().id;
  return out;
}

uint64_t EventHub::last_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_id_ - 1;
}

void EventHub::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::string EventHub::format(const Event& e) {
  return "id: " + std::to_string(e.id) + "\nevent: " + e.name + "\ndata: " + e.data + "\n\n";
}

}  // namespace bkserve
