// What the benchmarks share: a simulated instrument served on a loopback address of its
// own, and a bare exchange on a session's socket, the yardstick every ratio divides by.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/wire/server.h"

namespace bench {

// Starts `server` on the first free address of prefix + 1..59 (or on `first`, tried
// before them) at the instrument port; the address, or "" when none could be bound.
inline std::string serve_on_loopback(bertsim::Server& server, const std::string& prefix,
                                     const char* first = nullptr) {
  for (int last = 1; last < 60; ++last) {
    const std::string address = (first != nullptr && last == 1) ? std::string(first) : prefix + std::to_string(last);
    if (server.start(address, bertsim::kDefaultPort)) return address;
  }
  return "";
}

// One bare exchange on a connected socket: the 128-byte frame out, then `want` reply bytes
// in (the session's socket does not block, so each receive waits in poll first).
inline bool bare_exchange(int fd, const uint8_t* frame, uint8_t* reply, std::size_t want) {
  if (::send(fd, frame, 128, MSG_NOSIGNAL) != 128) return false;
  std::size_t got = 0;
  while (got < want) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    const ssize_t n = ::recv(fd, reply + got, want - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace bench
