// What a command frame asks for, in words, for the trace and the failure texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bertkit {

// The thing a frame addresses: "register 527 of target 2", "scan block 3 of target 0",
// "memory block at 0x2000", "module read of 16 bytes (160, 3)", "quick settings".
void frame_subject(const uint8_t* frame, char* out, std::size_t size);
// The whole request: "read register 527 of target 2", "write 5130 to register 4 of
// target 0", or the subject for the block frames.
void frame_request(const uint8_t* frame, char* out, std::size_t size);
// A reply's meaning for the request it answers: "value 1234 (0x04D2)" for a register
// read, the first bytes in hex otherwise.
void reply_meaning(const uint8_t* frame, const uint8_t* reply, std::size_t length, char* out,
                   std::size_t size);

}  // namespace bertkit
