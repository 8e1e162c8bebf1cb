// SIDs as values, for the stand-in's own use: what the Windows calls take
// and hand out as binary SIDs (winnt.h layout) is built from and read into
// this form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Sid {
 public:
  Sid() = default;
  Sid(uint64_t authority, std::vector<uint32_t> subAuthorities)
      : authority_(authority), subAuthorities_(std::move(subAuthorities)) {}

  // A binary SID that passes IsValidSid; nothing otherwise.
  static std::optional<Sid> fromBinary(const void* sid);
  // "S-1-<authority>-<sub>..." (authority in decimal, or 0x-hex from 2^32
  // on); nothing for any other text.
  static std::optional<Sid> parse(std::u16string_view text);

  uint64_t authority() const { return authority_; }
  const std::vector<uint32_t>& subAuthorities() const { return subAuthorities_; }
  size_t length() const { return 8 + 4 * subAuthorities_.size(); }
  std::vector<uint8_t> binary() const;
  void writeTo(void* destination) const;  // length() bytes
  std::u16string toString() const;

  // This SID with one more sub-authority (a domain's account).
  Sid withRid(uint32_t rid) const;
  // The last sub-authority, when this SID is `domain` plus one.
  std::optional<uint32_t> ridIn(const Sid& domain) const;

  friend bool operator==(const Sid&, const Sid&) = default;

 private:
  uint64_t authority_ = 0;
  std::vector<uint32_t> subAuthorities_;
};

namespace wellknown {
Sid everyone();               // S-1-1-0
Sid creatorOwner();           // S-1-3-0
Sid anonymousLogon();         // S-1-5-7
Sid authenticatedUsers();     // S-1-5-11
Sid localSystem();            // S-1-5-18
Sid builtinDomain();          // S-1-5-32
Sid administrators();         // S-1-5-32-544
Sid users();                  // S-1-5-32-545
Sid guests();                 // S-1-5-32-546
Sid powerUsers();             // S-1-5-32-547
Sid allApplicationPackages(); // S-1-15-2-1
}  // namespace wellknown

}  // namespace platform
