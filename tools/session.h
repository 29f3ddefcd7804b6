// A connection to one instrument through the public interface, with the checks and the
// failure sentences every command shares.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "host_address.h"
#include "options.h"
#include "progress.h"

namespace bkcli {

inline constexpr int kInstrumentPort = 6653;

class Session;
// The file every session of this process traces its frames to (--trace); "" for none.
void set_trace_file(const std::string& path);
// The line rate (Gbit/s) of every channel of the board as the library read it from the
// board at connect (kept current by line-rate configurations): no traffic.
std::vector<double> session_line_rates(const Session& s);

class Session {
 public:
  // Connects device index `index` (0 for every command but serve) to `host` (empty:
  // BERTKIT_HOST), port 6653, and reads the board type; throws a Failure (exit code 3)
  // with the reason when the instrument cannot be reached. Connecting gives up after
  // `timeout_s` seconds.
  Session(const std::string& host, double timeout_s, Progress& progress,
          unsigned char index = kIndex);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static constexpr unsigned char kIndex = 0;
  unsigned char index() const { return index_; }
  const std::string& address() const { return address_; }
  std::string endpoint() const { return address_ + ":" + std::to_string(kInstrumentPort); }
  int board_type() const { return board_type_; }
  // The library's facts about the connected board (bertkit_board_info).
  const struct bertkit_board_info& board() const { return board_; }
  int channels() const { return channels_; }
  // The channels the library addresses (0..15): all of them but on the 24-channel board.
  int addressable_channels() const { return channels_ < kMaxChannels ? channels_ : kMaxChannels; }
  static constexpr int kMaxChannels = 16;

  // "all" gives every addressable channel; a number gives that channel once it is on the
  // board and addressable.
  std::vector<int> select_channels(const std::string& choice) const;
  void check_channel(int channel) const;

  // A measured channel gave no result (not locked, or its measurement failed): the
  // command shows it without a value and ends with exit code 5, never as a pass.
  void channel_failed(int channel, const std::string& why) const;
  // 0, or 5 after one sentence on stderr naming the channels without a result.
  int verdict() const;

 private:
  unsigned char index_ = kIndex;
  std::string address_;
  int board_type_ = 0;
  struct bertkit_board_info board_ {};
  int channels_ = 0;
  mutable std::map<int, std::string> failed_;  // channel -> why it has no result
};

}  // namespace bkcli
