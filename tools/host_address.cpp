/*
 * Chooses the instrument's address text, judges its form and turns it into a dotted IPv4 address.
 * instrument_host takes the text from the option or the environment and reports which one supplied
 * it; resolve_ipv4 names such a source in its usage error. classify_host works on the text alone,
 * and only a host name goes on to the system resolver.
 */
#include "host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>

#include "errors.h"

#include <cctype>
#include <vector>

namespace bkcli {
namespace {

// True for an empty string too; classify_host rejects that case before calling.
bool all_digits_and_dots(const std::string& s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  return true;
}

// Keeps empty parts, so that callers can reject them: "10..1" gives "10", "" and "1", and an empty
// text gives one empty part.
std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> parts{""};
  for (char c : s) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The digits-and-dots text as a dotted quad, or why it is not one.
HostText numeric(const std::string& text) {
  const auto parts = split_dots(text);
  const std::string quoted = "'" + text + "'";
  if (parts.size() != 4)
    return {HostText::Invalid, quoted + " has " + std::to_string(parts.size()) +
                                   (parts.size() == 1 ? " number" : " numbers") + ", not four"};
  for (const auto& p : parts) {
    if (p.empty()) return {HostText::Invalid, quoted + " has an empty number"};
    // A lone "0" is allowed; "010" is not.
    if (p.size() > 1 && p[0] == '0')
      return {HostText::Invalid, quoted + " has a number with a leading zero (" + p +
                                     "), which some programs read as octal"};
    // The length test comes first, so std::stoi sees at most three digits and cannot overflow.
    if (p.size() > 3 || std::stoi(p) > 255)
      return {HostText::Invalid, quoted + " has a number above 255 (" + p + ")"};
  }
  return {HostText::Address, ""};
}

// A host name: labels of letters, digits and hyphens (not at either end of a label),
// at most 63 characters each and 253 in all.
bool host_name(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  // One trailing dot, as in a fully qualified name, is dropped before splitting; a second one
  // leaves an empty label and fails.
  for (const auto& label : split_dots(text.back() == '.' ? text.substr(0, text.size() - 1) : text)) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Hexadecimal and octal numbers in any part ("0x7f.1", "0x7f2a0001"), which the
// resolver's numeric parser takes as an address.
bool legacy_number(const std::string& text) {
  for (const auto& p : split_dots(text)) {
    // The length test leaves out a bare "0x", which has no digits after its prefix.
    if (p.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      bool hex = true;
      for (std::size_t i = 2; i < p.size(); ++i)
        hex = hex && std::isxdigit(static_cast<unsigned char>(p[i]));
      if (hex) return true;
    }
  }
  return false;
}

}  // namespace

HostText classify_host(const std::string& text) {
  if (text.empty()) return {HostText::Invalid, "the address is empty"};
  // Text of digits and dots is settled here and never tried as a name, so "10.0.1" is reported as
  // having three numbers instead of being looked up.
  if (all_digits_and_dots(text)) return numeric(text);
  // Must come before host_name, which would accept "0x7f.1" as two ordinary labels.
  if (legacy_number(text))
    return {HostText::Invalid, "'" + text + "' is a hexadecimal address form; write it as a dotted quad"};
  if (!host_name(text))
    return {HostText::Invalid, "'" + text + "' is neither a dotted IPv4 address nor a host name"};
  return {HostText::Name, ""};
}

// Returns a dotted quad unchanged, without a lookup. Bad text is a usage error, while a name that
// does not resolve exits with kExitConnect.
std::string resolve_ipv4(const std::string& host, const std::string& source) {
  const HostText text = classify_host(host);
  if (text.kind == HostText::Invalid)
    usage_error(source + " wants a dotted IPv4 address or a host name: " + text.reason);
  if (text.kind == HostText::Address) return host;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    std::string why = ::gai_strerror(rc);
    // Lowercased because the reason continues a sentence after a colon.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    throw Failure(kExitConnect, "cannot find the IPv4 address of '" + host + "': " + why);
  }
  // Holds a copy of the first result's address, since freeaddrinfo releases the list before the
  // return.
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, address,
              sizeof address);
  ::freeaddrinfo(found);
  return address;
}

// The option wins over the environment, and an empty BERTKIT_HOST counts as unset. source must not
// be null; it is written only when an address is returned.
std::string instrument_host(const std::string& host, std::string* source) {
  if (!host.empty()) {
    *source = "--host";
    return host;
  }
  const char* env = std::getenv("BERTKIT_HOST");
  if (env == nullptr || *env == '\0')
    usage_error("--host is required when BERTKIT_HOST is not set");
  *source = "BERTKIT_HOST";
  return env;
}

}  // namespace bkcli
