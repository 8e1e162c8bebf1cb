/*
 * Converts dotted text to address bytes or OID sub-identifiers and back, collects the messages of
 * exceptions, and reduces numeric SNMP values to one signed 32-bit reading. Both parsing
 * constructors share parseDotted() and differ in the range check they hand it. Bad text or an
 * unsuitable value is reported by throwing HuxSnmpException, so a half-parsed address or OID never
 * reaches a caller.
 */
#include "common/snmp_values.h"

#include <limits>
#include <sstream>

namespace {

// Reads dotted text the way a character stream does: a number (leading
// white space skipped), then a dot to skip or the end. So an empty text, a
// leading or trailing dot, two dots in a row or a stray character fails as
// a part that is not a number. `accept` checks and stores each number.
template <typename Accept>
void parseDotted(const std::string& text, int32_t notANumberCode, const char* notANumberText, const char* source,
                 Accept accept) {
  std::istringstream stream(text);
  while (!stream.eof()) {
    long long number = 0;
    // Also fails for a number too large for long long, so accept() never sees a clipped value.
    if (!(stream >> number)) throw HuxSnmpException(notANumberCode, source, notANumberText, "");
    accept(number);
    // At the end of the text peek() sets the end flag that stops the loop. After "1." the dot is
    // taken without setting it, so another round runs and fails for want of a number.
    if (stream.peek() == '.') stream.get();
  }
}

// to_string() widens a uint8_t to int, so address bytes come out as digits, not characters. No
// parts give an empty text.
template <typename Parts>
std::string joinWithDots(const Parts& parts) {
  std::string text;
  for (const auto part : parts) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

}  // namespace

// Never returns null, so the result can be appended to a string unchecked.
const char* snmpSyntaxName(int kind) {
  switch (kind) {
    case E_SNMP_SYNTAX_NULL: return "E_SNMP_SYNTAX_NULL";
    case E_SNMP_SYNTAX_INTEGER32: return "E_SNMP_SYNTAX_INTEGER32";
    case E_SNMP_SYNTAX_COUNTER32: return "E_SNMP_SYNTAX_COUNTER32";
    case E_SNMP_SYNTAX_GAUGE32: return "E_SNMP_SYNTAX_GAUGE32";
    case E_SNMP_SYNTAX_TIMETICKS: return "E_SNMP_SYNTAX_TIMETICKS";
    case E_SNMP_SYNTAX_COUNTER64: return "E_SNMP_SYNTAX_COUNTER64";
    case E_SNMP_SYNTAX_OCTETSTRING: return "E_SNMP_SYNTAX_OCTETSTRING";
    case E_SNMP_SYNTAX_BITS: return "E_SNMP_SYNTAX_BITS";
    case E_SNMP_SYNTAX_OPAQUE: return "E_SNMP_SYNTAX_OPAQUE";
    case E_SNMP_SYNTAX_IPADDRESS: return "E_SNMP_SYNTAX_IPADDRESS";
    case E_SNMP_SYNTAX_OID: return "E_SNMP_SYNTAX_OID";
    default: return "";
  }
}

HuxException::HuxException(int32_t code, const std::string& source, const std::string& message,
                           const std::string& command)
    : code_(code) {
  addMessage(source, message, command);
}

// The newest message goes to the front, so toString() lists the outermost context first and the
// original cause last.
void HuxException::addMessage(const std::string& source, const std::string& message, const std::string& command) {
  messages_.insert(messages_.begin(), source + " => " + message + "\r\nCommand: \r\n" + command);
}

std::string HuxException::toString() const {
  std::string text = name() + "\nCode => " + std::to_string(code_) + "\n";
  for (const auto& message : messages_) text += message + "\n";
  return text;
}

HuxSnmpSyntaxIpAddress::HuxSnmpSyntaxIpAddress(const std::string& dotted) {
  static constexpr char kSource[] = "HuxSnmpSyntaxIpAddress::HuxSnmpSyntaxIpAddress()";
  parseDotted(dotted, kSnmpBadIp, "Bad IP found", kSource, [&](long long part) {
    // Text that is no number and a number out of range carry different codes: "10.x" gives
    // kSnmpBadIp, "10.256" gives kSnmpIpSegmentOutOfRange.
    if (part < 0 || part > 255)
      throw HuxSnmpException(kSnmpIpSegmentOutOfRange, kSource, "IP segement out of range: " + dotted, "");
    bytes_.push_back(static_cast<uint8_t>(part));
  });
}

std::string HuxSnmpSyntaxIpAddress::toString() const { return joinWithDots(bytes_); }

HuxSnmpSyntaxOid::HuxSnmpSyntaxOid(const std::string& dotted) {
  static constexpr char kSource[] = "HuxSnmpSyntaxOid::HuxSnmpSyntaxOid()";
  parseDotted(dotted, kSnmpBadOid, "Bad oid found", kSource, [&](long long part) {
    // A negative part would wrap to a large sub-identifier: another OID.
    if (part < 0 || part > std::numeric_limits<uint32_t>::max())
      throw HuxSnmpException(kSnmpBadOid, kSource, "Bad oid found", "");
    ids_.push_back(static_cast<uint32_t>(part));
  });
}

std::string HuxSnmpSyntaxOid::toString() const { return joinWithDots(ids_); }

// Unsigned values above 2147483647 come out negative, such as 4294967290 as -6; the bits are kept,
// so casting back to uint32_t restores them. Kinds without a 32-bit number, Counter64 among them,
// throw. The casts rely on syntax() naming the object's real class.
int32_t snmpReading(const HuxSnmpSyntax& value) {
  switch (value.syntax()) {
    case E_SNMP_SYNTAX_INTEGER32: return static_cast<const HuxSnmpSyntaxInteger32&>(value).value();
    case E_SNMP_SYNTAX_COUNTER32: return static_cast<int32_t>(static_cast<const HuxSnmpSyntaxCounter32&>(value).value());
    case E_SNMP_SYNTAX_GAUGE32: return static_cast<int32_t>(static_cast<const HuxSnmpSyntaxGauge32&>(value).value());
    case E_SNMP_SYNTAX_TIMETICKS:
      return static_cast<int32_t>(static_cast<const HuxSnmpSyntaxTimeTicks&>(value).value());
    default:
      throw HuxSnmpException(kSnmpNotANumber, "snmpReading", std::string("No reading in ") + value.syntaxName(), "");
  }
}
