/*
 * Reads back what a channel was set to by asking the board for its stored status items, and
 * renders the answers as JSON or text. One table drives it all: read_stored walks it, picks the
 * rows of the wanted group and pairs each row with the value read, and stored_json and
 * stored_fields take key, label and unit from that row. The results point into the table rather
 * than copying it, and a value that is not a number means the item was not stored.
 */
#include "run/stored_settings.h"

#include <cmath>

#include "bertkit/bertkit.h"
#include "errors.h"

namespace bkcli {

const std::vector<StoredSetting>& stored_settings() {
  using G = SettingGroup;
  // Static, so the row pointers kept in each StoredValue stay valid after the call returns. Row
  // order is also the order of the text lines.
  static const std::vector<StoredSetting> table = {
      {G::Transmitter, "transmitter_on", "transmitter on", 3, ""},
      {G::Transmitter, "pattern", "pattern code", 5, ""},
      {G::Transmitter, "polarity", "pattern polarity", 8, ""},
      {G::Transmitter, "level_mv", "output level", 9, "mV"},
      {G::Transmitter, "pre_emphasis", "pre-emphasis", 14, ""},
      {G::Transmitter, "post_emphasis", "post-emphasis", 15, ""},
      {G::Transmitter, "main_tap", "main tap", 49, ""},
      {G::Transmitter, "error_insertion", "error insertion", 16, ""},
      {G::Receiver, "receiver_on", "receiver on", 4, ""},
      {G::Receiver, "dfe", "DFE setting", 17, ""},
      {G::Receiver, "sampling_phase_code", "sampling phase code", 19, ""},
      {G::Receiver, "sampling_offset_code", "sampling offset code", 20, ""},
      {G::Receiver, "skew_code", "phase skew code", 21, ""},
      {G::Stress, "sj_frequency_mhz", "PM (SJ) frequency", 22, "MHz"},
      // The amplitudes are stored as the register codes the board got (through the stress
      // calibration when one was loaded), not in ps.
      {G::Stress, "sj_amplitude_code", "SJ amplitude code", 23, ""},
      {G::Stress, "rj_amplitude_code", "RJ amplitude code", 24, ""},
      {G::Stress, "am_rj_amplitude_code", "AM random amplitude code", 25, ""},
      {G::Stress, "fm_amplitude", "FM amplitude", 38, ""},
      {G::Stress, "fm_frequency_hz", "FM frequency", 39, "Hz"},
      {G::Stress, "buj_amplitude_code", "BUJ amplitude code", 42, ""},
      {G::Stress, "buj_band", "BUJ band", 43, ""},
  };
  return table;
}

std::vector<StoredValue> read_stored(const Session& s, int channel, SettingGroup group, bool all) {
  std::vector<StoredValue> out;
  for (const auto& setting : stored_settings()) {
    if (!all && setting.group != group) continue;
    StoredValue v{&setting};
    // Starts as not a number, so an item the call leaves unwritten shows as not stored instead of
    // as 0.
    double value = NAN;
    v.read = APIMonitor(s.index(), channel, static_cast<unsigned char>(setting.item), &value) == 1;
    require(v.read, std::string("reading the stored ") + setting.label + " of channel " + std::to_string(channel));
    v.value = value;
    out.push_back(v);
  }
  return out;
}

Json stored_json(const std::vector<StoredValue>& values) {
  Json j = Json::object();
  for (const auto& v : values) j[v.setting->key] = json_number(v.value);
  return j;
}

Fields stored_fields(const std::vector<StoredValue>& values) {
  Fields f;
  for (const auto& v : values) {
    // The space belongs to the unit, so a plain code gets no trailing blank.
    const std::string unit = *v.setting->unit ? std::string(" ") + v.setting->unit : "";
    f.push_back({v.setting->label, std::isfinite(v.value) ? format_exact(v.value) + unit : "\u2014 (not stored)"});
  }
  return f;
}

}  // namespace bkcli
