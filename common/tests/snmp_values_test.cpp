// The SNMP value family: dotted-text parsing with its error codes, the text
// form of every kind, copies, and the exception's text; and the import of
// decoded bindings by their ASN.1 tag.
#include <gtest/gtest.h>

#include "common/snmp_query.h"
#include "common/snmp_values.h"

namespace {

// Constructs a value only to see whether its text is accepted: 0 means it was, otherwise the code
// of the exception comes back. The message is written only on an exception, so after text that
// parses it still holds whatever the caller had in it.
template <typename Value>
int32_t codeOfParsing(const std::string& text, std::string* message = nullptr) {
  try {
    Value value(text);
  } catch (const HuxSnmpException& exception) {
    if (message) *message = exception.messages().front();
    return exception.code();
  }
  return 0;
}

TEST(SnmpValues, DottedTextParsesByStreamRules) {
  const HuxSnmpSyntaxOid sysDescr(std::string("1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(sysDescr.subIdentifiers().size(), 9u);
  EXPECT_EQ(sysDescr.toString(), "1.3.6.1.2.1.1.1.0");
  // The largest sub-identifier that fits in 32 bits; one more is refused in the table below.
  EXPECT_EQ(HuxSnmpSyntaxOid(std::string("1.4294967295")).toString(), "1.4294967295");
  EXPECT_EQ(HuxSnmpSyntaxIpAddress(std::string("10.0.0.255")).toString(), "10.0.0.255");
  // The number of parts is not checked.
  EXPECT_EQ(HuxSnmpSyntaxIpAddress(std::string("1.2.3")).bytes().size(), 3u);

  const struct {
    const char* text;
    int32_t oidCode, ipCode;
  } cases[] = {
      {"", kSnmpBadOid, kSnmpBadIp},
      {"1.3.6.1.", kSnmpBadOid, kSnmpBadIp},
      {".1.3", kSnmpBadOid, kSnmpBadIp},
      {"10..0.1", kSnmpBadOid, kSnmpBadIp},
      {"10.0.0.x", kSnmpBadOid, kSnmpBadIp},
      {"1.-1", kSnmpBadOid, kSnmpIpSegmentOutOfRange},  // would wrap to another sub-identifier
      {"1.4294967296", kSnmpBadOid, kSnmpIpSegmentOutOfRange},
      {"10.0.0.256", 0, kSnmpIpSegmentOutOfRange},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOfParsing<HuxSnmpSyntaxOid>(c.text), c.oidCode) << c.text;
    EXPECT_EQ(codeOfParsing<HuxSnmpSyntaxIpAddress>(c.text), c.ipCode) << c.text;
  }
  std::string message;
  codeOfParsing<HuxSnmpSyntaxIpAddress>("10.0.0.256", &message);
  // The text is compared whole, with its line breaks and the empty command, so a change of wording
  // shows here. The range error quotes the full address; the error for malformed text below does
  // not.
  EXPECT_EQ(message, "HuxSnmpSyntaxIpAddress::HuxSnmpSyntaxIpAddress() => IP segement out of range: 10.0.0.256\r\n"
                     "Command: \r\n");
  codeOfParsing<HuxSnmpSyntaxIpAddress>("10..0.1", &message);
  EXPECT_EQ(message, "HuxSnmpSyntaxIpAddress::HuxSnmpSyntaxIpAddress() => Bad IP found\r\nCommand: \r\n");
}

TEST(SnmpValues, EveryKindNamesItselfPrintsAndCopies) {
  // Held through the base class, so that clone, syntax and toString have to reach the right kind
  // by virtual call.
  std::vector<std::unique_ptr<HuxSnmpSyntax>> values;
  values.push_back(std::make_unique<HuxSnmpSyntaxNull>());
  values.push_back(std::make_unique<HuxSnmpSyntaxInteger32>(-7));
  values.push_back(std::make_unique<HuxSnmpSyntaxCounter32>(4294967295u));
  values.push_back(std::make_unique<HuxSnmpSyntaxGauge32>(12));
  values.push_back(std::make_unique<HuxSnmpSyntaxTimeTicks>(12345));
  // 2^32 + 1, which cut to 32 bits would print as 1.
  values.push_back(std::make_unique<HuxSnmpSyntaxCounter64>((uint64_t{1} << 32) + 1));
  values.push_back(std::make_unique<HuxSnmpSyntaxOctetString>(std::vector<uint8_t>{0x41, 0x00, 0x42}));
  values.push_back(std::make_unique<HuxSnmpSyntaxBits>(std::string("\x80")));
  values.push_back(std::make_unique<HuxSnmpSyntaxOpaque>(std::string("op")));
  values.push_back(std::make_unique<HuxSnmpSyntaxIpAddress>(std::vector<uint8_t>{192, 168, 0, 1}));
  values.push_back(std::make_unique<HuxSnmpSyntaxOid>(std::vector<uint32_t>{1, 3, 4294967295u}));
  // The kinds are written as plain numbers rather than enumerators, so renumbering the enumeration
  // fails the test. The rows match the values above by position, and a new kind needs an entry at
  // the same place in both lists.
  const struct {
    int kind;
    const char* name;
    std::string text;
  } expected[] = {
      {0, "E_SNMP_SYNTAX_NULL", "0"},
      {2, "E_SNMP_SYNTAX_INTEGER32", "-7"},
      {4, "E_SNMP_SYNTAX_COUNTER32", "4294967295"},
      {5, "E_SNMP_SYNTAX_GAUGE32", "12"},
      {6, "E_SNMP_SYNTAX_TIMETICKS", "12345"},
      {7, "E_SNMP_SYNTAX_COUNTER64", "4294967297"},
      {8, "E_SNMP_SYNTAX_OCTETSTRING", std::string("A\0B", 3)},
      {9, "E_SNMP_SYNTAX_BITS", "\x80"},
      {10, "E_SNMP_SYNTAX_OPAQUE", "op"},
      {11, "E_SNMP_SYNTAX_IPADDRESS", "192.168.0.1"},
      {12, "E_SNMP_SYNTAX_OID", "1.3.4294967295"},
  };
  ASSERT_EQ(values.size(), std::size(expected));
  for (size_t i = 0; i < values.size(); ++i) {
    const auto copy = values[i]->clone();
    // The original is destroyed before the copy is looked at, so a copy that merely pointed into
    // it would not go unnoticed.
    values[i].reset();  // the copy owns its value
    EXPECT_EQ(copy->syntax(), expected[i].kind);
    EXPECT_EQ(copy->syntaxName(), expected[i].name);
    EXPECT_EQ(copy->toString(), expected[i].text) << expected[i].name;
  }
}

TEST(SnmpValues, ExceptionTextListsTheNewestContextFirst) {
  HuxSnmpException exception(kSnmpBadIp, "inner", "Bad IP found", "");
  // The copy below is made after this second message and has to carry both. In the text the outer
  // context comes before the inner cause, and each entry keeps its Command line even when the
  // command is empty.
  exception.addMessage("outer", "context", "");
  HuxSnmpException copy = exception;
  EXPECT_EQ(copy.toString(),
            "HuxSnmpException\nCode => 1005\nouter => context\r\nCommand: \r\n\ninner => Bad IP found\r\nCommand: \r\n\n");
}

TEST(SnmpValues, OnlyNumericKindsGiveAReading) {
  EXPECT_EQ(snmpReading(HuxSnmpSyntaxInteger32(-3)), -3);
  EXPECT_EQ(snmpReading(HuxSnmpSyntaxCounter32(103)), 103);
  EXPECT_EQ(snmpReading(HuxSnmpSyntaxGauge32(7)), 7);
  EXPECT_EQ(snmpReading(HuxSnmpSyntaxTimeTicks(9)), 9);
  // Text is refused even when it consists of digits; the kind decides, not the content. A null is
  // refused as well, although its text form is "0", so a missing value cannot pass for a count of
  // zero.
  EXPECT_THROW(snmpReading(HuxSnmpSyntaxOctetString(std::string("103"))), HuxSnmpException);
  EXPECT_THROW(snmpReading(HuxSnmpSyntaxNull()), HuxSnmpException);
}

TEST(SnmpImport, BindingsBecomeTheValuesOfTheirTags) {
  const struct {
    // The fields are the tag, a signed number, an unsigned 64-bit number, bytes and OID parts, and
    // the tag decides which of them is used. COUNTER64 has a field of its own because
    // 18446744073709551615, or 2^64 - 1, does not fit the signed one.
    SnmpBinding binding;
    int kind;
    std::string text;
  } cases[] = {
      {{0x02, -5, 0, {}, {}}, E_SNMP_SYNTAX_INTEGER32, "-5"},
      {{0x03, 0, 0, {0x41}, {}}, E_SNMP_SYNTAX_BITS, "A"},
      {{0x04, 0, 0, {0x68, 0x69}, {}}, E_SNMP_SYNTAX_OCTETSTRING, "hi"},
      {{0x05, 0, 0, {}, {}}, E_SNMP_SYNTAX_NULL, "0"},
      {{0x06, 0, 0, {}, {1, 3, 6}}, E_SNMP_SYNTAX_OID, "1.3.6"},
      {{0x40, 0, 0, {10, 1, 2, 3}, {}}, E_SNMP_SYNTAX_IPADDRESS, "10.1.2.3"},
      {{0x41, 4294967295, 0, {}, {}}, E_SNMP_SYNTAX_COUNTER32, "4294967295"},
      {{0x42, 42, 0, {}, {}}, E_SNMP_SYNTAX_GAUGE32, "42"},
      {{0x43, 100, 0, {}, {}}, E_SNMP_SYNTAX_TIMETICKS, "100"},
      {{0x44, 0, 0, {0x6F}, {}}, E_SNMP_SYNTAX_OPAQUE, "o"},
      {{0x46, 0, 18446744073709551615ull, {}, {}}, E_SNMP_SYNTAX_COUNTER64, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    const auto value = HuxSnmpImporter::Import(c.binding);
    // The tag is widened to int for the message, since a uint8_t would be printed as a character.
    EXPECT_EQ(value->syntax(), c.kind) << int{c.binding.type};
    EXPECT_EQ(value->toString(), c.text) << int{c.binding.type};
  }
  // noSuchObject, noSuchInstance, endOfMibView and a tag of no value kind.
  for (const uint8_t tag : {0x80, 0x81, 0x82, 0x30}) {
    try {
      HuxSnmpImporter::Import(SnmpBinding{tag, 0, 0, {}, {}});
      // Reached only when the import returns. Without it a tag that was wrongly accepted would
      // pass, because the checks sit in the catch block.
      ADD_FAILURE() << int{tag};
    } catch (const HuxSnmpException& exception) {
      EXPECT_EQ(exception.code(), kSnmpUndefinedSyntax);
      EXPECT_EQ(exception.messages().front(), "HuxSnmpImporter::Import => Undefined syntax found\r\nCommand: \r\n");
    }
  }
}

}  // namespace
