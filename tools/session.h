// A connection to one instrument through the public interface, with the checks and the
// failure sentences every command shares.
#pragma once

#include <string>
#include <vector>

#include "progress.h"

namespace bkcli {

inline constexpr int kInstrumentPort = 6653;

// Parses an integer option: decimal, or hexadecimal with 0x; throws a usage failure
// ("--target wants an integer from 0 to 15, not '16'") when it is not one or out of range.
long long parse_integer(const std::string& text, const std::string& option, long long low,
                        long long high);

// The dotted IPv4 address of `host` (a dotted address, or a name resolved to IPv4).
std::string resolve_ipv4(const std::string& host);

class Session {
 public:
  // Connects device index 0 to `host`, port 6653, and reads the board type; throws a
  // Failure (exit code 3) with the reason when the instrument cannot be reached.
  // Connecting gives up after `timeout_s` seconds.
  Session(const std::string& host, double timeout_s, Progress& progress);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static constexpr unsigned char kIndex = 0;
  unsigned char index() const { return kIndex; }
  const std::string& address() const { return address_; }
  std::string endpoint() const { return address_ + ":" + std::to_string(kInstrumentPort); }
  int board_type() const { return board_type_; }
  int channels() const { return channels_; }
  // The channels the library addresses (0..15): all of them but on the 24-channel board.
  int addressable_channels() const { return channels_ < kMaxChannels ? channels_ : kMaxChannels; }
  static constexpr int kMaxChannels = 16;

  // "all" gives every addressable channel; a number gives that channel once it is on the
  // board and addressable.
  std::vector<int> select_channels(const std::string& choice) const;
  void check_channel(int channel) const;

 private:
  std::string address_;
  int board_type_ = 0;
  int channels_ = 0;
};

}  // namespace bkcli
