// What the SFP and XFP cage operations share with their exports.
#pragma once

namespace bertkit {

// An XFP line read that failed (or an index outside the table): never a 16-bit word, and
// every bit set, so on the active-low module-present line it reads as "no module".
inline constexpr int kXfpLineFailed = -1;

}  // namespace bertkit
