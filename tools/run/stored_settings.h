// A channel's settings as the board stores them: every setting operation records its value
// as a status item in board memory (which the board restores at power-up), so reading the
// items back shows what the channel was set to, without changing anything.
#pragma once

#include <string>
#include <vector>

#include "render/output.h"
#include "session.h"

namespace bkcli {

enum class SettingGroup { Transmitter, Receiver, Stress };

struct StoredSetting {
  SettingGroup group;
  const char* key;    // JSON key, with its unit ("level_mv")
  const char* label;  // text label ("output level")
  int item;           // status item number
  const char* unit;   // text unit ("mV"), or ""
};

// Every status item the read-back shows, by group.
const std::vector<StoredSetting>& stored_settings();

struct StoredValue {
  const StoredSetting* setting;
  bool read = false;  // the item could be read
  double value = 0;   // not a number when the board holds none (never set)
};

// Reads the items of `group` (every group when `all`) for the channel: one board-memory
// read each. Fails (exit code 1) when the instrument does not answer.
std::vector<StoredValue> read_stored(const Session& s, int channel, SettingGroup group, bool all = false);

// JSON object key -> value (null: not stored) and the text lines of a read-back.
Json stored_json(const std::vector<StoredValue>& values);
Fields stored_fields(const std::vector<StoredValue>& values);

}  // namespace bkcli
