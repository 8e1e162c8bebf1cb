// The values the service reads from printers by SNMP, one class per value
// kind, and the exceptions of the SNMP layer. The family knows nothing of the
// SNMP library: turning the library's answers into these values is the
// query layer's job (common/snmp_query.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The value kinds and their numbers (1 and 3 are not used).
enum E_SNMP_SYNTAX : int {
  E_SNMP_SYNTAX_NULL = 0,
  E_SNMP_SYNTAX_INTEGER32 = 2,
  E_SNMP_SYNTAX_COUNTER32 = 4,
  E_SNMP_SYNTAX_GAUGE32 = 5,
  E_SNMP_SYNTAX_TIMETICKS = 6,
  E_SNMP_SYNTAX_COUNTER64 = 7,
  E_SNMP_SYNTAX_OCTETSTRING = 8,
  E_SNMP_SYNTAX_BITS = 9,
  E_SNMP_SYNTAX_OPAQUE = 10,
  E_SNMP_SYNTAX_IPADDRESS = 11,
  E_SNMP_SYNTAX_OID = 12,
};

// The kind's name, "E_SNMP_SYNTAX_..."; empty for a number that is no kind.
const char* snmpSyntaxName(int kind);

// Codes of the SNMP layer's own faults; the library's failures carry the
// library's status instead.
inline constexpr int32_t kSnmpUndefinedSyntax = 1000;
inline constexpr int32_t kSnmpIpSegmentOutOfRange = 1004;
inline constexpr int32_t kSnmpBadIp = 1005;
inline constexpr int32_t kSnmpBadOid = 1006;
// An answer whose kind carries no number where a reading needs one.
inline constexpr int32_t kSnmpNotANumber = 1007;
inline constexpr int32_t kSnmpNoBinding = -1;

// A code with a stack of context messages, newest first: each layer that
// catches adds its own context before throwing again.
class HuxException {
 public:
  HuxException(int32_t code, const std::string& source, const std::string& message, const std::string& command);
  virtual ~HuxException() = default;
  HuxException(const HuxException&) = default;
  HuxException& operator=(const HuxException&) = default;

  virtual std::string name() const = 0;
  // Puts "source => message\r\nCommand: \r\ncommand" at the front.
  void addMessage(const std::string& source, const std::string& message, const std::string& command);
  // The name, the code and every message, one per line, newest first.
  std::string toString() const;

  int32_t code() const { return code_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  int32_t code_;
  std::vector<std::string> messages_;
};

// Every fault of the SNMP layer is thrown as this class.
class HuxSnmpException : public HuxException {
 public:
  using HuxException::HuxException;
  std::string name() const override { return "HuxSnmpException"; }
};

class HuxSnmpSyntax {
 public:
  virtual ~HuxSnmpSyntax() = default;
  virtual int syntax() const = 0;
  virtual std::string syntaxName() const = 0;
  virtual std::string toString() const = 0;
  virtual std::unique_ptr<HuxSnmpSyntax> clone() const = 0;
};

// The kinds that hold one number differ only by the number's type and by
// their kind; they share this template.
template <typename Number, E_SNMP_SYNTAX Kind>
class HuxSnmpNumber : public HuxSnmpSyntax {
 public:
  explicit HuxSnmpNumber(Number value) : value_(value) {}
  Number value() const { return value_; }
  int syntax() const override { return Kind; }
  std::string syntaxName() const override { return snmpSyntaxName(Kind); }
  std::string toString() const override { return std::to_string(value_); }
  std::unique_ptr<HuxSnmpSyntax> clone() const override { return std::make_unique<HuxSnmpNumber>(*this); }

 private:
  Number value_;
};

using HuxSnmpSyntaxInteger32 = HuxSnmpNumber<int32_t, E_SNMP_SYNTAX_INTEGER32>;
using HuxSnmpSyntaxCounter32 = HuxSnmpNumber<uint32_t, E_SNMP_SYNTAX_COUNTER32>;
using HuxSnmpSyntaxGauge32 = HuxSnmpNumber<uint32_t, E_SNMP_SYNTAX_GAUGE32>;
using HuxSnmpSyntaxTimeTicks = HuxSnmpNumber<uint32_t, E_SNMP_SYNTAX_TIMETICKS>;  // hundredths of a second
using HuxSnmpSyntaxCounter64 = HuxSnmpNumber<uint64_t, E_SNMP_SYNTAX_COUNTER64>;

// The kinds that hold bytes and print them unchanged.
template <E_SNMP_SYNTAX Kind>
class HuxSnmpBytes : public HuxSnmpSyntax {
 public:
  explicit HuxSnmpBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // The text's bytes, without a terminator.
  explicit HuxSnmpBytes(const std::string& text) : bytes_(text.begin(), text.end()) {}
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int syntax() const override { return Kind; }
  std::string syntaxName() const override { return snmpSyntaxName(Kind); }
  std::string toString() const override { return std::string(bytes_.begin(), bytes_.end()); }
  std::unique_ptr<HuxSnmpSyntax> clone() const override { return std::make_unique<HuxSnmpBytes>(*this); }

 private:
  std::vector<uint8_t> bytes_;
};

using HuxSnmpSyntaxOctetString = HuxSnmpBytes<E_SNMP_SYNTAX_OCTETSTRING>;
using HuxSnmpSyntaxBits = HuxSnmpBytes<E_SNMP_SYNTAX_BITS>;
using HuxSnmpSyntaxOpaque = HuxSnmpBytes<E_SNMP_SYNTAX_OPAQUE>;

// A null value holds one character; an imported null holds the digit 0.
class HuxSnmpSyntaxNull : public HuxSnmpSyntax {
 public:
  explicit HuxSnmpSyntaxNull(char value = '0') : value_(value) {}
  int syntax() const override { return E_SNMP_SYNTAX_NULL; }
  std::string syntaxName() const override { return snmpSyntaxName(syntax()); }
  std::string toString() const override { return std::string(1, value_); }
  std::unique_ptr<HuxSnmpSyntax> clone() const override { return std::make_unique<HuxSnmpSyntaxNull>(*this); }

 private:
  char value_;
};

// One byte per dotted part; the number of parts is not checked.
class HuxSnmpSyntaxIpAddress : public HuxSnmpSyntax {
 public:
  explicit HuxSnmpSyntaxIpAddress(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Throws HuxSnmpException 1005 for a part that is not a number, 1004 for
  // one outside 0 to 255.
  explicit HuxSnmpSyntaxIpAddress(const std::string& dotted);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int syntax() const override { return E_SNMP_SYNTAX_IPADDRESS; }
  std::string syntaxName() const override { return snmpSyntaxName(syntax()); }
  std::string toString() const override;
  std::unique_ptr<HuxSnmpSyntax> clone() const override { return std::make_unique<HuxSnmpSyntaxIpAddress>(*this); }

 private:
  std::vector<uint8_t> bytes_;
};

class HuxSnmpSyntaxOid : public HuxSnmpSyntax {
 public:
  explicit HuxSnmpSyntaxOid(std::vector<uint32_t> subIdentifiers) : ids_(std::move(subIdentifiers)) {}
  // Throws HuxSnmpException 1006 for a part that is not an unsigned 32-bit
  // number.
  explicit HuxSnmpSyntaxOid(const std::string& dotted);
  const std::vector<uint32_t>& subIdentifiers() const { return ids_; }
  int syntax() const override { return E_SNMP_SYNTAX_OID; }
  std::string syntaxName() const override { return snmpSyntaxName(syntax()); }
  std::string toString() const override;
  std::unique_ptr<HuxSnmpSyntax> clone() const override { return std::make_unique<HuxSnmpSyntaxOid>(*this); }

 private:
  std::vector<uint32_t> ids_;
};

// The reading of a value of a numeric kind (Integer32, Counter32, Gauge32,
// TimeTicks) as a signed 32-bit number; any other kind throws
// HuxSnmpException kSnmpNotANumber, since its text is no count.
int32_t snmpReading(const HuxSnmpSyntax& value);
