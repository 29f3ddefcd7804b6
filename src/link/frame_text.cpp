/*
 * Turns the raw bytes of a command frame, and of the reply to it, into short phrases for trace
 * lines and error texts. The request text is built on the subject text, with a verb put before it
 * for register frames only. A reply is read together with its frame, since the reply bytes alone
 * do not tell whether they hold a register value.
 */
#include "link/frame_text.h"

#include <cstdio>

namespace bertkit {
namespace {

bool is_register_frame(const uint8_t* f) { return f[0] == 0xF0; }
// Low byte first: bits 0 to 10 are the register, 11 to 14 the target, and bit 15 marks a write.
// Bytes 0F 12 give 0x120F, register 527 of target 2.
unsigned register_word(const uint8_t* f) { return static_cast<unsigned>(f[4] | (f[5] << 8)); }

}  // namespace

void frame_subject(const uint8_t* f, char* out, std::size_t size) {
  if (is_register_frame(f)) {
    const unsigned w = register_word(f);
    std::snprintf(out, size, "register %u of target %u", w & 0x7FF, (w >> 11) & 0xF);
    return;
  }
  if (f[0] != 0xF1) {
    std::snprintf(out, size, "frame of class 0x%02X", f[0]);
    return;
  }
  switch (f[1]) {
    case 0x00: {
      // The top byte is widened to unsigned before its shift, as 0x80 or more would run into the
      // sign bit of an int.
      const unsigned a = static_cast<unsigned>(f[5] | (f[6] << 8) | (f[7] << 16)) |
                         (static_cast<unsigned>(f[8]) << 24);
      std::snprintf(out, size, "memory block at 0x%X", a);
      break;
    }
    case 0x02:
      // With 0x7F here, byte 3 is not a block number, so none is printed.
      if (f[4] == 0x7F)
        std::snprintf(out, size, "scan block of target %u", f[2]);
      else
        std::snprintf(out, size, "scan block %u of target %u", f[3], f[2]);
      break;
    case 0x03: std::snprintf(out, size, "sweep block of target %u (%u, %u)", f[2], f[3], f[4]); break;
    case 0x04: std::snprintf(out, size, "vertical scan column %u of target %u", f[3], f[2]); break;
    case 0x06:
      std::snprintf(out, size, "module %s of %u bytes (%u, %u)", f[2] == 1 ? "read" : "write", f[3],
                    f[4], f[5]);
      break;
    case 0x07: std::snprintf(out, size, "quick settings"); break;
    default: std::snprintf(out, size, "extended command 0x%02X", f[1]); break;
  }
}

void frame_request(const uint8_t* f, char* out, std::size_t size) {
  char subject[96];
  frame_subject(f, subject, sizeof subject);
  if (!is_register_frame(f)) {
    std::snprintf(out, size, "%s", subject);
  } else if ((register_word(f) & 0x8000) != 0) {
    std::snprintf(out, size, "write %u to %s", static_cast<unsigned>(f[6] | (f[7] << 8)), subject);
  } else {
    std::snprintf(out, size, "read %s", subject);
  }
}

void reply_meaning(const uint8_t* f, const uint8_t* reply, std::size_t length, char* out,
                   std::size_t size) {
  // The value sits in bytes 1 and 2, hence the minimum of three; D2 04 there reads as 1234.
  if (is_register_frame(f) && (register_word(f) & 0x8000) == 0 && length >= 3) {
    const unsigned v = static_cast<unsigned>(reply[1] | (reply[2] << 8));
    std::snprintf(out, size, "value %u (0x%04X)", v, v);
    return;
  }
  std::size_t pos = 0;
  const std::size_t shown = length < 16 ? length : 16;
  // Four bytes of room hold a space, two digits and the terminator, so no piece is cut and pos
  // stays inside the buffer.
  for (std::size_t i = 0; i < shown && pos + 4 < size; ++i)
    pos += static_cast<std::size_t>(std::snprintf(out + pos, size - pos, i ? " %02X" : "%02X", reply[i]));
  if (shown < length && pos + 5 < size) std::snprintf(out + pos, size - pos, " ...");
  // The loop writes nothing for an empty reply, so the text is ended here.
  if (length == 0 && size > 0) out[0] = '\0';
}

}  // namespace bertkit
