/*
 * Makes one 2048-bit RSA pair with LibTomCrypt on first use, exports its public half and opens
 * cipher texts with the private half, taking the padding off by hand.
 */
#include "test_server/server_key.h"

#include <tomcrypt.h>

#include <stdexcept>

namespace peer {

struct ServerKey::Key {
  rsa_key key{};
};

ServerKey& ServerKey::instance() {
  static ServerKey key;
  return key;
}

ServerKey::ServerKey() : key_(new Key) {
  // The math provider has to be set before any RSA call. The key size is in bytes: 256 gives 2048
  // bits.
  ltc_mp = ltm_desc;
  if (register_prng(&sprng_desc) == -1 || rsa_make_key(nullptr, find_prng("sprng"), 256, 65537, &key_->key) != CRYPT_OK)
    throw std::runtime_error("no server key");
}

Bytes ServerKey::publicDer() const {
  Bytes der(4096);
  unsigned long length = der.size();
  if (rsa_export(der.data(), &length, PK_PUBLIC, &key_->key) != CRYPT_OK) return {};
  der.resize(length);
  return der;
}

// The private key's operation, then the padding 00 02, non-zero bytes and
// 00 before the value.
std::u16string ServerKey::decrypt(const Bytes& cipher) const {
  Bytes block(512);
  unsigned long length = block.size();
  if (rsa_exptmod(cipher.data(), cipher.size(), block.data(), &length, PK_PRIVATE, &key_->key) != CRYPT_OK ||
      length != 256 || block[0] != 0 || block[1] != 2)
    return u"<not decrypted>";
  size_t at = 2;
  while (at < length && block[at] != 0) ++at;
  // at stands on the 00 separator. Each pair is low byte first, so 41 00 gives "A"; without a
  // separator the text stays empty.
  std::u16string text;
  for (size_t i = at + 1; i + 1 < length; i += 2) text.push_back(static_cast<char16_t>(block[i] | block[i + 1] << 8));
  return text;
}

}  // namespace peer
