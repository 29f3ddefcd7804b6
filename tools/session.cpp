#include "session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "host_address.h"

namespace bkcli {
namespace {


// Why the library's connect failed, from its failure code and text ("connect
// 127.0.0.5:6653: connection refused" without the words the sentence already has).
std::string connect_reason(const std::string& address, unsigned char index, double timeout_s) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", timeout_s);
  if (bertkit_last_error_code(index) == BERTKIT_ERROR_TIMED_OUT) return std::string("no answer within ") + seconds + " s";
  std::string why = bertkit_last_error(index);
  const std::string prefix = "connect " + address + ":" + std::to_string(kInstrumentPort) + ": ";
  if (why.rfind(prefix, 0) == 0) return why.substr(prefix.size());
  return why.empty() ? "the session could not be opened" : why;
}

std::string& trace_file() {
  static std::string path;
  return path;
}

}  // namespace

void set_trace_file(const std::string& path) { trace_file() = path; }

std::vector<double> session_line_rates(const Session& s) {
  std::vector<double> rates;
  for (int ch = 0; ch < s.channels(); ++ch) rates.push_back(bertkit_line_rate(s.index(), ch));
  return rates;
}

Session::Session(const std::string& host, double timeout_s, Progress& progress,
                 unsigned char index)
    : index_(index) {
  std::string source;
  const std::string given = instrument_host(host, &source);
  address_ = resolve_ipv4(given, source);
  progress.show("connecting to " + endpoint() + " ...");
  // Every exchange of this session, the connect's included, ends after the time-out, and
  // after one time-out the rest of that call fails at once: connecting ends in about
  // `timeout_s` whatever the instrument does.
  bertkit_set_timeout(index_, static_cast<int>(std::lround(timeout_s * 1000.0)));
  if (!trace_file().empty()) {
    const bool to_stderr = trace_file() == "-";
    if (to_stderr ? bertkit_set_trace(index_, "/dev/stderr") != 1
                  : bertkit_set_trace(index_, trace_file().c_str()) != 1)
      usage_error("--trace cannot open " + trace_file());
  }
  const bool opened = APIConnect(index_, address_.c_str()) == 1;
  if (!opened)
    throw Failure(kExitConnect, "cannot connect to " + endpoint() + ": " + connect_reason(address_, index_, timeout_s));
  // A connect that opened the socket but whose reads timed out did not reach an instrument.
  if (bertkit_last_error_code(index_) == BERTKIT_ERROR_TIMED_OUT) {
    const std::string why = connect_reason(address_, index_, timeout_s);
    APIDisconnect(index_);
    throw Failure(kExitConnect, "cannot connect to " + endpoint() + ": " + why);
  }
  // What the library learnt at connect: no second read of the board type, no revision
  // traffic of the command line's own.
  board_ = {};
  board_.struct_size = sizeof board_;
  if (bertkit_board_info(index_, &board_) != 1 || board_.board_type == 0) {
    APIDisconnect(index_);
    throw Failure(kExitConnect, "cannot connect to " + endpoint() +
                                    ": the instrument does not answer register reads");
  }
  board_type_ = board_.board_type;
  channels_ = bertkit_channel_count(index_);
  progress.clear();
}

Session::~Session() { APIDisconnect(index_); }

void Session::channel_failed(int channel, const std::string& why) const {
  failed_.emplace(channel, why);  // the first reason of a channel is kept
}

int Session::verdict() const {
  if (failed_.empty()) return kExitOk;
  // "no result for channels 1, 3 (not locked to its pattern)"
  std::map<std::string, std::vector<int>> by_reason;
  for (const auto& [channel, why] : failed_) by_reason[why].push_back(channel);
  std::string sentence;
  for (const auto& [why, list] : by_reason) {
    std::string numbers;
    for (int ch : list) numbers += (numbers.empty() ? "" : ", ") + std::to_string(ch);
    sentence += std::string(sentence.empty() ? "" : "; ") + "no result for channel" +
                (list.size() > 1 ? "s " : " ") + numbers + " (" + why + ")";
  }
  std::fflush(stdout);
  std::fprintf(stderr, "bertkit: %s\n", sentence.c_str());
  return kExitChannel;
}

void Session::check_channel(int channel) const {
  if (channel < 0 || channel >= channels_)
    usage_error("channel " + std::to_string(channel) + " does not exist on a " +
                std::to_string(channels_) + "-channel board");
  if (channel >= addressable_channels())
    usage_error("channel " + std::to_string(channel) + " of this " + std::to_string(channels_) +
                "-channel board cannot be reached: the library addresses channels 0 to " +
                std::to_string(kMaxChannels - 1));
}

std::vector<int> Session::select_channels(const std::string& choice) const {
  std::vector<int> out;
  if (choice == "all") {
    for (int c = 0; c < addressable_channels(); ++c) out.push_back(c);
    return out;
  }
  const bool digits = !choice.empty() && choice.size() < 7 &&
                      choice.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) usage_error("--channel wants a channel number or 'all', not '" + choice + "'");
  const int channel = std::stoi(choice);
  check_channel(channel);
  out.push_back(channel);
  return out;
}

}  // namespace bkcli
