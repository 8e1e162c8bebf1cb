// The encryption of sign-in data against key pairs the test makes: every
// cipher text is decrypted with the private key and its padding checked
// byte by byte, so the layout the server decodes is pinned, not assumed.
#include "client/velmoraclient/rsa_helper.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One key pair per size for the whole program: making keys is slow.
class KeyPair {
 public:
  // Makes the pair on first use and keeps it until the program ends. try_emplace builds it inside
  // the map from the second `bits`, as a KeyPair can be neither copied nor moved; map nodes stay
  // put, so references handed out earlier survive later insertions. The map has no lock, so the
  // tests call this from the main thread.
  static KeyPair& ofBits(int bits) {
    static std::map<int, KeyPair> pairs;
    auto found = pairs.find(bits);
    if (found == pairs.end()) found = pairs.try_emplace(bits, bits).first;
    return found->second;
  }

  // The helper is built first because find_prng looks in libtomcrypt's global table, where "sprng"
  // must already be registered. The size goes in as bytes, so 2048 bits become 256. A null
  // generator state will do, as sprng reads the system's random source and keeps none of its own.
  explicit KeyPair(int bits) {
    CRsaHelper prepareLibrary;
    if (rsa_make_key(nullptr, find_prng("sprng"), bits / 8, 65537, &key_) != CRYPT_OK) {
      throw std::runtime_error("rsa_make_key failed");
    }
  }
  ~KeyPair() { rsa_free(&key_); }
  // A copy would share the key's big numbers and free them a second time.
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  // RSAPublicKey (PKCS #1) or, standard, SubjectPublicKeyInfo (X.509).
  Bytes publicDer(bool subjectPublicKeyInfo = false) {
    Bytes der(4096);
    // Goes in as the buffer's capacity and comes back as the bytes written, to which the buffer is
    // then cut.
    unsigned long length = static_cast<unsigned long>(der.size());
    const int type = subjectPublicKeyInfo ? (PK_PUBLIC | PK_STD) : PK_PUBLIC;
    if (rsa_export(der.data(), &length, type, &key_) != CRYPT_OK) throw std::runtime_error("rsa_export failed");
    der.resize(length);
    return der;
  }

  // The padded block inside a cipher text, by the raw private-key operation.
  Bytes decryptRaw(const Bytes& cipher) {
    Bytes block(4096);
    unsigned long length = static_cast<unsigned long>(block.size());
    // This undoes the public-key operation and strips nothing, so the caller sees the leading 00
    // 02 and the padding that a normal decrypt call would remove.
    if (rsa_exptmod(cipher.data(), static_cast<unsigned long>(cipher.size()), block.data(), &length, PK_PRIVATE,
                    &key_) != CRYPT_OK) {
      throw std::runtime_error("rsa_exptmod failed");
    }
    block.resize(length);
    return block;
  }

 private:
  rsa_key key_{};
};

// Writes the low byte of each unit first, whatever the machine's byte order: U+20AC becomes AC 20.
// A character outside the basic plane is two units and so gives four bytes.
Bytes utf16le(const std::u16string& text) {
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// The wide string's UTF-16LE bytes, as the sender puts them on the wire.
Bytes wireBytes(const std::u16string& packed) { return utf16le(packed); }

// Checks the block type 2 layout: 00 02, at least eight non-zero padding
// bytes, 00, then exactly `plaintext`.
void expectPaddedPlaintext(const Bytes& block, const Bytes& plaintext, size_t modulusBytes) {
  ASSERT_EQ(block.size(), modulusBytes);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  // The plaintext sits at the end of the block with one zero byte before it. "alice" is 10 bytes,
  // so in a 256-byte block the separator is at 256 - 10 - 1 = 245. A separator at 10 or later
  // leaves indexes 2 to 9 for the eight padding bytes required at the least.
  const size_t separator = modulusBytes - plaintext.size() - 1;
  ASSERT_GE(separator, 10u);
  for (size_t i = 2; i < separator; ++i) ASSERT_NE(block[i], 0x00) << "padding byte " << i;
  EXPECT_EQ(block[separator], 0x00);
  EXPECT_EQ(Bytes(block.begin() + separator + 1, block.end()), plaintext);
}

TEST(RsaEncryptText, DecryptsToTheUtf16LeTextForBothKeyForms) {
  KeyPair& keys = KeyPair::ofBits(2048);
  // These cover the empty text, plain ASCII, characters outside ASCII with a surrogate pair, and
  // the longest text that fits: 122 units are 244 bytes.
  const std::u16string texts[] = {u"", u"alice", u"Ærøskøbing \u20ac\U0001F512", std::u16string(122, u'p')};
  CRsaHelper helper;
  for (const bool subjectPublicKeyInfo : {false, true}) {
    for (const auto& text : texts) {
      SCOPED_TRACE(testing::Message() << "SPKI " << subjectPublicKeyInfo << ", " << text.size() << " units");
      const std::u16string packed = helper.rsaEncryptText(text, keys.publicDer(subjectPublicKeyInfo));
      // The 256 cipher bytes are packed two to a char16_t.
      ASSERT_EQ(packed.size(), 128u);
      expectPaddedPlaintext(keys.decryptRaw(wireBytes(packed)), utf16le(text), 256);
    }
  }
}

TEST(RsaEncryptText, RandomPaddingMakesEachCipherTextNew) {
  KeyPair& keys = KeyPair::ofBits(2048);
  CRsaHelper helper;
  const Bytes first = wireBytes(helper.rsaEncryptText(u"secret", keys.publicDer()));
  const Bytes second = wireBytes(helper.rsaEncryptText(u"secret", keys.publicDer()));
  // Equal cipher texts would let an observer see that the same text was sent twice. Both are
  // decrypted below, so the difference is shown to lie in the padding and not in the text.
  EXPECT_NE(first, second);
  expectPaddedPlaintext(keys.decryptRaw(first), utf16le(u"secret"), 256);
  expectPaddedPlaintext(keys.decryptRaw(second), utf16le(u"secret"), 256);
}

TEST(RsaEncryptBlock, PlaintextLimitIsTheModulusLessElevenBytes) {
  KeyPair& keys = KeyPair::ofBits(2048);
  CRsaHelper helper;
  // Two header bytes, eight padding bytes and the separator take 11 of the 256, which leaves 245.
  // Text grows in steps of two bytes, so 122 units (244) fit and 123 units (246) are refused with
  // an empty result.
  EXPECT_EQ(helper.rsaEncryptBlock(Bytes(245, 0x41), keys.publicDer()).size(), 256u);
  EXPECT_TRUE(helper.rsaEncryptBlock(Bytes(246, 0x41), keys.publicDer()).empty());
  EXPECT_EQ(helper.rsaEncryptText(std::u16string(122, u'x'), keys.publicDer()).size(), 128u);
  EXPECT_TRUE(helper.rsaEncryptText(std::u16string(123, u'x'), keys.publicDer()).empty());
}

TEST(RsaEncryptBlock, ALargerKeyGetsABlockOfItsOwnModulus) {
  KeyPair& keys = KeyPair::ofBits(3072);
  CRsaHelper helper;
  const Bytes plaintext = utf16le(u"bob");
  const Bytes cipher = helper.rsaEncryptBlock(plaintext, keys.publicDer());
  // 3072 bits are 384 bytes; a block size fixed at 256 would fail here.
  ASSERT_EQ(cipher.size(), 384u);
  expectPaddedPlaintext(keys.decryptRaw(cipher), plaintext, 384);
}

TEST(RsaEncryptText, ShortKeysAndBadDerAreRefusedWithoutThrowing) {
  Bytes truncated = KeyPair::ofBits(2048).publicDer();
  truncated.resize(truncated.size() / 2);
  Bytes corrupted = KeyPair::ofBits(2048).publicDer();
  // The first byte of the DER is the SEQUENCE tag 0x30; flipping all its bits gives 0xCF, so the
  // parser has to stop at once.
  corrupted[0] ^= 0xFF;
  const struct {
    const char* name;
    Bytes key;
  } cases[] = {
      {"1024-bit key", KeyPair::ofBits(1024).publicDer()},
      {"1024-bit key as SPKI", KeyPair::ofBits(1024).publicDer(true)},
      {"empty", {}},
      {"not DER", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'}},
      {"truncated", truncated},
      {"corrupted tag", corrupted},
  };
  CRsaHelper helper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty text fits under any of these keys' limits, so its refusal must come from the key
    // and not from the length.
    for (const auto& text : {std::u16string(), std::u16string(u"alice")}) {
      EXPECT_TRUE(helper.rsaEncryptText(text, c.key).empty());
    }
  }
}

TEST(RsaEncryptText, EncryptionsOnSeveralThreadsOverlap) {
  KeyPair& keys = KeyPair::ofBits(2048);
  const Bytes serverKey = keys.publicDer();
  std::vector<std::future<std::u16string>> results;
  for (int i = 0; i < 8; ++i) {
    // std::launch::async starts a thread for each call; a deferred call would run inside get(),
    // one after the other. Each thread has a helper of its own and shares just the public key,
    // which is declared before the futures and so outlives them.
    results.push_back(std::async(std::launch::async, [&serverKey, i] {
      CRsaHelper helper;
      return helper.rsaEncryptText(u"user " + std::u16string(1, static_cast<char16_t>(u'0' + i)), serverKey);
    }));
  }
  for (int i = 0; i < 8; ++i) {
    const std::u16string expected = u"user " + std::u16string(1, static_cast<char16_t>(u'0' + i));
    // Decryption stays on the test's thread, after get(). Taking the results by index pairs each
    // cipher text with its own text, so a mix-up between threads would show.
    expectPaddedPlaintext(keys.decryptRaw(wireBytes(results[i].get())), utf16le(expected), 256);
  }
}

}  // namespace
