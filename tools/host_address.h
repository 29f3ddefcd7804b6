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

// The dotted IPv4 address of `host`: a strict dotted quad, or a host name resolved to
// IPv4 (exit code 3 when it has none). Anything else is a usage failure naming `source`
// ("--host", "BERTKIT_HOST").
std::string resolve_ipv4(const std::string& host, const std::string& source = "--host");

// The instrument to talk to: `host` when given, else the BERTKIT_HOST environment
// variable; a usage failure when there is neither. Sets *source to where it came from.
std::string instrument_host(const std::string& host, std::string* source);

}  // namespace bkcli
