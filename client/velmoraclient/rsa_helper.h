// Encryption of sign-in data: the tray client never sends a user name,
// domain, password or PIN in the clear. Each value is encrypted with the
// server's RSA public key (fetched anew for every request) using PKCS #1 v1.5
// encryption padding (block type 2), through libtomcrypt over libtommath.
//
// The padding follows the key's own modulus, so a 2048-bit key gives the
// 256-byte block the server expects and a larger key still gives a block its
// owner can decode; keys shorter than 2048 bits are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRsaHelper {
 public:
  // Prepares the library (random source, math library, hash); throws
  // std::runtime_error("error") when a registration fails.
  CRsaHelper();

  // The cipher text of `plaintext` under `serverKey` (DER, a PKCS #1
  // RSAPublicKey or an X.509 SubjectPublicKeyInfo): as many bytes as the
  // modulus, most significant first. Empty when any step fails: a key that
  // does not import or is shorter than 2048 bits, a plaintext longer than the
  // padding leaves room for (245 bytes for a 2048-bit key), the random source
  // or the RSA operation.
  std::vector<uint8_t> rsaEncryptBlock(const std::vector<uint8_t>& plaintext,
                                       const std::vector<uint8_t>& serverKey) const;

  // Encrypts the UTF-16LE bytes of `text` and packs the cipher text into a
  // wide string: unit k holds cipher byte 2k as its low byte and byte 2k+1 as
  // its high byte, so the string's UTF-16LE bytes are the cipher text itself.
  // Empty when the encryption fails.
  std::u16string rsaEncryptText(const std::u16string& text, const std::vector<uint8_t>& serverKey) const;
};
