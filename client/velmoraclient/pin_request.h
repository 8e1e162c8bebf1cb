// A server's request for a PIN, handed to the PIN dialog's thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::client {

struct PinRequest {
  int32_t minLength = 0;  // 0: none
  int32_t maxLength = 0;  // 0: no maximum
  std::string reference;  // the job the PIN is for, sent back with it
  uint32_t style = 0;     // its low byte goes back as the flag of command 61
  std::u16string caption;
  std::u16string text;
  bool digitsOnly = false;
};

}  // namespace velmora::client
