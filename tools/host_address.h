// What the user typed as an instrument address, read strictly: a dotted quad of four
// decimal numbers 0-255 without leading zeros, or a host name that is not all digits and
// dots. The legacy numeric forms that inet_aton and getaddrinfo accept (octal 010, hex
// 0x7f2a0001, the short forms 127.1 and 1.2.3) are refused: they name another address
// than the one the user most likely meant.
#pragma once

#include <string>

namespace bkcli {

struct HostText {
  enum Kind { Address, Name, Invalid } kind = Invalid;
  std::string reason;  // for Invalid: why ("'1.2.3' has three numbers, not four")
};

// Reads `text` without any look-up or traffic.
HostText classify_host(const std::string& text);

}  // namespace bkcli
