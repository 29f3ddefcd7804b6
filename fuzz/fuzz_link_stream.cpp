// The link's receive path over a real loopback TCP connection: an instrument thread in
// this process answers each frame as the fuzz input says (reply lengths of its own, replies
// cut into segments with pauses, short replies, bytes beyond a reply, bytes nobody asked
// for, silence, a closed connection), while the session runs exchanges the input chooses.
// Every call must end within its time-out (and a margin for a busy machine), and a
// register read reported as success on a connection where the instrument sent nothing but
// its own replies must carry that request's value: every reply says which request it
// answers, and every stray byte is below 0x80 where a value's high byte never is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "link/hw_layer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 100;

// The value a register read of `address` of `target` gets: high bit set.
uint16_t tag(const uint8_t* frame) {
  return static_cast<uint16_t>(0x8000 | ((frame[4] | (frame[5] << 8)) & 0x7FFF));
}

struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> bytes;  // the instrument's part of the input
  std::size_t at = 0;
  bool clean = true;           // the current connection carried only whole, own replies
  bool idle = true;            // the instrument waits for a connection
  uint8_t next() {
    std::lock_guard<std::mutex> lock(mu);
    return at < bytes.size() ? bytes[at++] : 0;
  }
};

Script g_script;
std::string g_address;


bool read_frame(int fd, uint8_t* f) {
  std::size_t got = 0;
  while (got < 128) {
    const ssize_t n = ::recv(fd, f + got, 128 - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void send_all(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
    if (s <= 0) return;
    p += s;
    n -= static_cast<std::size_t>(s);
  }
}

void pause_us(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// The instrument's reply lengths, from the first bytes of its script.
struct Lengths {
  std::size_t reg = 3, write = 3, memory = 128, module_write = 1, quick = 1;
  int module_rule = 0;  // 0 exact, 1 +K, 2 fixed N
  std::size_t module_value = 0;
};

std::size_t reply_length(const Lengths& l, const uint8_t* f) {
  if (f[0] == 0xF0) return (f[5] & 0x80) != 0 ? l.write : l.reg;
  switch (f[1]) {
    case 0x00: return l.memory;
    case 0x02: case 0x03: case 0x04: return 1024;
    case 0x06:
      if (f[2] == 0) return l.module_write;
      return l.module_rule == 0 ? f[3] : l.module_rule == 1 ? f[3] + l.module_value : std::max<std::size_t>(l.module_value, f[3]);
    default: return l.quick;
  }
}

Lengths g_lengths;  // the instrument's, on the current connection (g_script.mu)

// What the session learned agrees with the instrument (kinds not learned yet aside).
bool learned_right(const bertkit::ReplyLengths& r) {
  using bertkit::ReplyKind;
  std::lock_guard<std::mutex> lock(g_script.mu);
  const Lengths& l = g_lengths;
  auto agrees = [&](ReplyKind k, std::size_t truth, std::size_t n = 0) {
    const int e = r.expected(k, n);
    return e < 0 || static_cast<std::size_t>(e) == truth;
  };
  if (!agrees(ReplyKind::Register, l.reg) || !agrees(ReplyKind::Write, l.write) ||
      !agrees(ReplyKind::Memory, l.memory) || !agrees(ReplyKind::ModuleWrite, l.module_write) ||
      !agrees(ReplyKind::Quick, l.quick))
    return false;
  for (std::size_t n = 0; n < 256; ++n) {
    const std::size_t truth = l.module_rule == 0 ? n : l.module_rule == 1 ? n + l.module_value : std::max(l.module_value, n);
    if (!agrees(ReplyKind::Module, truth, n)) return false;
  }
  return true;
}

void serve(int fd) {
  Lengths l;
  l.reg = 3 + g_script.next() % 14;
  l.write = 1 + g_script.next() % 16;
  l.memory = 128 + g_script.next() % 16;
  l.module_rule = g_script.next() % 3;
  l.module_value = l.module_rule == 1 ? g_script.next() % 9 : 200 + g_script.next() % 56;
  l.module_write = 1 + g_script.next() % 8;
  l.quick = 1 + g_script.next() % 8;
  {
    std::lock_guard<std::mutex> lock(g_script.mu);
    g_lengths = l;
  }
  uint8_t f[128];
  std::vector<uint8_t> reply;
  while (read_frame(fd, f)) {
    reply.assign(reply_length(l, f), 0x11);
    if (reply.size() >= 3) {
      const uint16_t v = tag(f);
      reply[0] = 0x70;
      reply[1] = static_cast<uint8_t>(v & 0xFF);
      reply[2] = static_cast<uint8_t>(v >> 8);
    }
    const uint8_t action = g_script.next();
    auto junk = [&](std::size_t n) {
      std::vector<uint8_t> j(n);
      for (auto& b : j) b = g_script.next() & 0x7F;
      {
        std::lock_guard<std::mutex> lock(g_script.mu);
        g_script.clean = false;
      }
      send_all(fd, j.data(), j.size());
    };
    if (action < 160) {  // the reply, in up to four segments with pauses of up to 2 ms
      const int segments = 1 + action % 4;
      std::size_t from = 0;
      for (int s = 0; s < segments && from < reply.size(); ++s) {
        std::size_t n = s + 1 == segments ? reply.size() - from : (g_script.next() * reply.size()) / 256;
        n = std::min(std::max<std::size_t>(n, 1), reply.size() - from);
        send_all(fd, reply.data() + from, n);
        from += n;
        if (from < reply.size()) pause_us(100 * (g_script.next() % 21));
      }
    } else if (action < 192) {  // the reply and bytes beyond it, now or a little later
      send_all(fd, reply.data(), reply.size());
      pause_us(200 * (action % 8));
      junk(1 + g_script.next() % 64);
    } else if (action < 216) {  // a reply that stays short
      send_all(fd, reply.data(), reply.size() * (action - 192) / 24);
    } else if (action < 232) {  // silence
    } else if (action < 244) {  // stray bytes instead of a reply
      junk(1 + g_script.next() % 40);
    } else {
      return;  // the instrument hangs up
    }
  }
}

void instrument(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard<std::mutex> lock(g_script.mu);
      g_script.clean = true;
      g_script.idle = false;
    }
    serve(fd);
    ::close(fd);
    {
      std::lock_guard<std::mutex> lock(g_script.mu);
      g_script.idle = true;
    }
    g_script.cv.notify_all();
  }
}

bool start_instrument() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  for (unsigned i = 0; i < 200; ++i) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    g_address = "127.91." + std::to_string(1 + (pid + i) % 250) + "." + std::to_string(1 + (pid / 250 + i) % 250);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(6653);
    ::inet_pton(AF_INET, g_address.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 16) == 0) {
      std::thread(instrument, fd).detach();
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    bertfuzz::quiet_environment();
    return start_instrument();
  }();
  if (!ready || size < 2) return 0;
  const std::size_t split = std::min<std::size_t>(size, 1 + data[0] % 64);
  {
    std::unique_lock<std::mutex> lock(g_script.mu);
    g_script.cv.wait_for(lock, std::chrono::seconds(2), [] { return g_script.idle; });
    g_script.bytes.assign(data + split, data + size);
    g_script.at = 0;
  }
  FuzzedDataProvider in(data + 1, split - 1);
  bertkit::HwLayer hw;
  hw.set_timeout_ms(kTimeoutMs);
  static const bool traced = std::getenv("FUZZ_LINK_TRACE") != nullptr;  // for reading a crash
  if (traced) hw.set_trace_stream(stderr);
  if (!hw.OpenSession(g_address.c_str(), 6653)) return 0;
  uint8_t area[2 * 1024];
  for (int op = 0; op < 24 && in.remaining_bytes() > 0; ++op) {
    hw.begin_call();
    const auto start = Clock::now();
    const uint8_t what = in.ConsumeIntegral<uint8_t>();
    const uint16_t target = in.ConsumeIntegralInRange<uint16_t>(0, 15);
    const uint16_t address = in.ConsumeIntegralInRange<uint16_t>(0, 2047);
    switch (what % 8) {
      case 0: case 1: {
        uint16_t v = 0;
        const bool ok = hw.RegisterTransaction(0, target, address, &v);
        bool clean;
        {
          std::lock_guard<std::mutex> lock(g_script.mu);
          clean = g_script.clean;
        }
        const uint8_t* f = hw.command_frame();
        // A first reply that came in pieces further apart than the quiet interval teaches
        // a wrong length (the lengths can be given for such an instrument); with the
        // length learned right, a success is the request's own value.
        if (ok && clean && learned_right(hw.reply_lengths()) && v != tag(f)) {  // a wrong value reported as success
          std::fprintf(stderr, "register read of 0x%04X gave 0x%04X with success\n", tag(f), v);
          std::abort();
        }
        break;
      }
      case 2: {
        uint16_t v = address;
        hw.RegisterTransaction(1, target, address, &v);
        break;
      }
      case 3: hw.ReadMemoryBlock(0, address, area); break;
      case 4: hw.ReadScanBlockAt(static_cast<uint8_t>(target), 1, area); break;
      case 5: hw.ModuleBlockRead(static_cast<uint8_t>(target), in.ConsumeIntegral<uint8_t>(), 0, area); break;
      case 6: hw.ModuleBlockWrite(static_cast<uint8_t>(target), in.ConsumeIntegral<uint8_t>(), 0, area); break;
      default:
        if (what & 0x80) {
          hw.OpenSession(g_address.c_str(), 6653);
        } else {
          const uint8_t p[10] = {}, q[4] = {};
          hw.SendQuickSettings(p, address, q);
        }
        break;
    }
    // One time-out per call, with room for a busy machine and a reconnect.
    if (Clock::now() - start > std::chrono::milliseconds(5 * kTimeoutMs + 500)) {
      std::fprintf(stderr, "a call of kind %d took longer than its time-out: %s\n", what % 8, hw.last_error());
      std::abort();
    }
  }
  hw.CloseSession();
  return 0;
}
