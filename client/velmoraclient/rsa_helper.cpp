// RSA encryption of sign-in data over libtomcrypt with libtommath.
#include "client/velmoraclient/rsa_helper.h"

#include <windows.h>

#include <tomcrypt.h>

#include <mutex>
#include <stdexcept>

namespace {

constexpr int kMinimumModulusBits = 2048;
// Room for the cipher text of any key the library imports.
constexpr unsigned long kCipherBufferSize = 4096;

// The library's descriptor tables are process-wide and unsynchronised;
// every registration and lookup goes through this lock, so encryptions on
// different threads may overlap.
std::mutex& descriptorTableLock() {
  static std::mutex lock;
  return lock;
}

// Registers the system random source (registering it again is harmless and
// gives its index) and returns its index, or -1.
int randomSourceIndex() {
  std::lock_guard lock(descriptorTableLock());
  if (register_prng(&sprng_desc) == -1) return -1;
  return find_prng("sprng");
}

void selectMathLibrary() {
  static std::once_flag selected;
  std::call_once(selected, [] { ltc_mp = ltm_desc; });
}

// A key imported from DER, released on every way out.
class ImportedKey {
 public:
  explicit ImportedKey(const std::vector<uint8_t>& der) {
    // The library aborts on a null input, which an empty vector may give.
    imported_ = !der.empty() && rsa_import(der.data(), static_cast<unsigned long>(der.size()), &key_) == CRYPT_OK;
  }
  ~ImportedKey() {
    if (imported_) rsa_free(&key_);
  }
  ImportedKey(const ImportedKey&) = delete;
  ImportedKey& operator=(const ImportedKey&) = delete;

  bool usable() const { return imported_ && modulusBits() >= kMinimumModulusBits; }
  int modulusBits() const { return ltc_mp.count_bits(key_.N); }
  rsa_key* get() { return &key_; }

 private:
  rsa_key key_{};
  bool imported_ = false;
};

// A buffer that may hold a secret, wiped before it is freed.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t size) : bytes_(size) {}
  ~WipedBuffer() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

CRsaHelper::CRsaHelper() {
  std::lock_guard lock(descriptorTableLock());
  if (register_prng(&sprng_desc) == -1) throw std::runtime_error("error");
  selectMathLibrary();
  // The encryption uses no hash; the library is set up with one all the same.
  if (register_hash(&sha1_desc) == -1) throw std::runtime_error("error");
}

std::vector<uint8_t> CRsaHelper::rsaEncryptBlock(const std::vector<uint8_t>& plaintext,
                                                 const std::vector<uint8_t>& serverKey) const {
  ImportedKey key(serverKey);
  if (!key.usable()) return {};
  const int randomSource = randomSourceIndex();
  if (randomSource == -1) return {};

  const unsigned long modulusBits = static_cast<unsigned long>(key.modulusBits());
  WipedBuffer padded((modulusBits + 7) / 8);
  unsigned long paddedLength = static_cast<unsigned long>(padded.size());
  // The library reads no byte of an empty message, but wants a pointer.
  const uint8_t none = 0;
  const uint8_t* message = plaintext.empty() ? &none : plaintext.data();
  if (pkcs_1_v1_5_encode(message, static_cast<unsigned long>(plaintext.size()), LTC_PKCS_1_EME, modulusBits,
                         nullptr, randomSource, padded.data(), &paddedLength) != CRYPT_OK) {
    return {};
  }

  std::vector<uint8_t> cipher(kCipherBufferSize);
  unsigned long cipherLength = kCipherBufferSize;
  if (rsa_exptmod(padded.data(), paddedLength, cipher.data(), &cipherLength, PK_PUBLIC, key.get()) != CRYPT_OK) {
    return {};
  }
  cipher.resize(cipherLength);
  return cipher;
}

std::u16string CRsaHelper::rsaEncryptText(const std::u16string& text, const std::vector<uint8_t>& serverKey) const {
  std::vector<uint8_t> plaintext;
  plaintext.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    plaintext.push_back(static_cast<uint8_t>(unit & 0xFF));
    plaintext.push_back(static_cast<uint8_t>(unit >> 8));
  }
  const std::vector<uint8_t> cipher = rsaEncryptBlock(plaintext, serverKey);
  SecureZeroMemory(plaintext.data(), plaintext.size());

  std::u16string packed(cipher.size() / 2, u'\0');
  for (size_t k = 0; k < packed.size(); ++k) {
    packed[k] = static_cast<char16_t>(cipher[2 * k] | (cipher[2 * k + 1] << 8));
  }
  return packed;
}
