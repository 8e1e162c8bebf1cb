// The server's RSA key pair for the sign-in and PIN requests: the public key
// it hands out with command 58 (DER), and its private side, which opens a
// cipher text to the UTF-16LE value as the server does. Made once per
// program, since making keys is slow.
#pragma once

#include <string>
#include <vector>

#include "test_server/wire.h"

namespace peer {

class ServerKey {
 public:
  static ServerKey& instance();

  Bytes publicDer() const;
  // "<not decrypted>" for a block that does not open to a value.
  std::u16string decrypt(const Bytes& cipher) const;

 private:
  ServerKey();
  struct Key;
  Key* key_;  // lives as long as the program
};

}  // namespace peer
