/*
 * Holds the instrument's address, mask and gateway as six register words of target 0. Frame writes
 * and set() change the same words, so get() sees both; set() does not touch the firmware's
 * register file, which is why on_read claims these addresses.
 */
#include "sim/firmware/network_model.h"

namespace bertsim {
namespace {
// Register holding octets 1/2 and register holding octets 3/4 of each setting.
constexpr int kPairs[3][2] = {{4, 3}, {6, 5}, {8, 7}};
}  // namespace

NetworkModel::NetworkModel() {
  set(kAddress, {192, 168, 1, 100});
  set(kMask, {255, 255, 255, 0});
  set(kGateway, {192, 168, 1, 1});
}

NetworkModel::Octets NetworkModel::get(Setting s) const {
  const uint16_t a = words_[static_cast<std::size_t>(kPairs[s][0] - kFirst)];
  const uint16_t b = words_[static_cast<std::size_t>(kPairs[s][1] - kFirst)];
  return {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(b & 0xFF), static_cast<uint8_t>(b >> 8)};
}

void NetworkModel::set(Setting s, const Octets& o) {
  words_[static_cast<std::size_t>(kPairs[s][0] - kFirst)] = static_cast<uint16_t>(o[0] | (o[1] << 8));
  words_[static_cast<std::size_t>(kPairs[s][1] - kFirst)] = static_cast<uint16_t>(o[2] | (o[3] << 8));
}

std::string NetworkModel::text(const Octets& o) {
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
         std::to_string(o[3]);
}

void NetworkModel::on_write(Firmware&, int target, int address, uint16_t value) {
  if (target == 0 && address >= kFirst && address <= kLast)
    words_[static_cast<std::size_t>(address - kFirst)] = value;
}

std::optional<uint16_t> NetworkModel::on_read(Firmware&, int target, int address) {
  if (target == 0 && address >= kFirst && address <= kLast)
    return words_[static_cast<std::size_t>(address - kFirst)];
  // Other addresses, and registers 3 to 8 of other targets, are left to later peripherals or the
  // register file.
  return std::nullopt;
}

}  // namespace bertsim
