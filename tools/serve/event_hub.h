// Server-sent events of the panel: every state an instrument publishes goes to every
// open event stream. A stream that falls behind skips to the newest events; each event
// carries an instrument's whole state, so nothing is lost by skipping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace bkserve {

struct Event {
  uint64_t id = 0;
  std::string name;  // the SSE event name ("instrument")
  std::string data;  // one line of JSON
};

class EventHub {
 public:
  void publish(const std::string& name, const std::string& data);
  // The events after `after` (updating it), waiting up to `timeout` for one; empty on a
  // time-out or once closed.
  std::vector<Event> wait(uint64_t& after, std::chrono::milliseconds timeout);
  uint64_t last_id() const;
  // Ends every wait at once, for good.
  void close();
  bool closed() const;

  // The wire form of one event: "id: N\nevent: NAME\ndata: JSON\n\n".
  static std::string format(const Event& e);

 private:
  static constexpr std::size_t kKept = 256;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace bkserve
