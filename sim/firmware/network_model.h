// The simulated instrument's own network settings: six registers of target 0, each
// setting a.b.c.d in two of them with the first octet of each pair in the low byte:
//   address 4 (a, b) and 3 (c, d), mask 6 and 5, gateway 8 and 7.
// The simulator keeps serving where it listens; a changed address is only recorded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/firmware/firmware.h"

namespace bertsim {

class NetworkModel : public Peripheral {
 public:
  using Octets = std::array<uint8_t, 4>;
  enum Setting { kAddress = 0, kMask = 1, kGateway = 2 };

  NetworkModel();  // 192.168.1.100, 255.255.255.0, 192.168.1.1

  Octets get(Setting s) const;
  void set(Setting s, const Octets& o);
  static std::string text(const Octets& o);  // "a.b.c.d"

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;

 private:
  static constexpr int kFirst = 3, kLast = 8;
  std::array<uint16_t, kLast - kFirst + 1> words_{};  // registers 3..8
};

}  // namespace bertsim
