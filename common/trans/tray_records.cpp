/*
 * Turns message fields into the tray client's records and back, and renders server texts for
 * display. The record readers take untagged fields strictly in wire order; readClientMessage()
 * relies on readServerText(), which lets readArgument() pick the type of each argument from its
 * tag. formatServerText() finds a template, passes the arguments through feed() and converts
 * between UTF-16 and wchar_t on the way in and out. A nested text argument sends it through itself
 * again.
 */
#include "common/trans/tray_records.h"

#include <boost/format.hpp>

#include "common/string_helpers.h"

namespace trans {
namespace {

// Wire tags of server text arguments.
enum ArgumentTag : uint16_t { kWide = 0, kNarrow = 1, kShort = 2, kSingle = 3, kUnsigned = 5 };

// The nested-text alternative comes from no tag here. A short is reinterpreted as signed, so
// 0xFFFF reads as -1.
ServerTextArgument readArgument(CTransMessage& m) {
  switch (m.readShort()) {
    case kWide:
      return m.readWString();
    case kNarrow:
      return m.readString();
    case kShort:
      return static_cast<int16_t>(m.readShort());
    case kSingle:
      return m.readFloat();
    case kUnsigned:
      return m.readInt();
    default:
      return std::string("-");  // a tag of a later server: no value bytes follow
  }
}

// Boost.Format's wide form works on wchar_t, which holds one code point
// here; the system's wide text is UTF-16.
std::wstring toCodePoints(const std::u16string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i then skips the low half.
      out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      // A surrogate without its partner passes through unchanged, and fromCodePoints() hands it
      // back the same.
      out.push_back(static_cast<wchar_t>(unit));
    }
  }
  return out;
}

std::u16string fromCodePoints(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto point = static_cast<uint32_t>(c);
    if (point < 0x10000) {
      out.push_back(static_cast<char16_t>(point));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

void feed(boost::wformat& format, const ServerTextArgument& argument,
          const std::function<std::u16string(int32_t)>& codeText) {
  struct Feeder {
    boost::wformat& format;
    const std::function<std::u16string(int32_t)>& codeText;
    void operator()(const std::u16string& v) const { format % toCodePoints(v); }
    void operator()(const std::string& v) const { format % toCodePoints(utf8ToWide(v)); }
    void operator()(int16_t v) const { format % static_cast<int>(v); }
    void operator()(float v) const { format % v; }
    void operator()(uint32_t v) const { format % v; }
    void operator()(const std::shared_ptr<const ServerText>& v) const {
      // A null pointer still feeds an empty text, so the arguments after it keep their %N%
      // numbers.
      format % toCodePoints(v ? formatServerText(*v, codeText) : std::u16string());
    }
  };
  std::visit(Feeder{format, codeText}, argument);
}

}  // namespace

ServerText readServerText(CTransMessage& m) {
  ServerText text;
  text.code = static_cast<int32_t>(m.readInt());
  // The count stands before the literal, though the arguments come after it. With 10 bytes left
  // behind the literal, 5 arguments pass the check below and 6 are refused.
  const uint32_t count = m.readInt();
  text.literal = m.readWString();
  // Every argument takes at least its tag: a count beyond what the message
  // holds is refused before anything is sized by it.
  if (count > m.remaining() / 2) throw ProtocolError(kReadingOutsideScope);
  text.arguments.reserve(count);
  for (uint32_t i = 0; i < count; ++i) text.arguments.push_back(readArgument(m));
  return text;
}

ClientMessage readClientMessage(CTransMessage& m, uint16_t version) {
  ClientMessage message;
  message.kind = m.readShort();
  message.style = m.readInt();
  message.caption = m.readWString();
  message.text = m.readWString();
  message.reference = m.readString();
  message.parameter = m.readString();
  message.replyRequested = m.readByte();
  message.reservedFlag = m.readByte();
  // For version 1 both texts keep code -1, so present() is false for them.
  if (version >= 2) {
    message.captionText = readServerText(m);
    message.bodyText = readServerText(m);
    message.errorCode = m.readInt();
  }
  return message;
}

BillingCodeEntry readBillingCodeEntry(CTransMessage& m) {
  BillingCodeEntry entry;
  entry.code = m.readWString();
  entry.extraText1 = m.readWString();
  entry.id = m.readInt();
  entry.name = m.readWString();
  entry.extraText2 = m.readWString();
  entry.status = static_cast<int16_t>(m.readShort());
  return entry;
}

void writeClientSessionInfo(CTransMessage& m, const ClientSessionInfo& info) {
  m.writeWString(info.userName);
  m.writeWString(info.domain);
  m.writeWString(info.localeSetting);
  m.writeWString(info.localeName);
  m.writeInt(info.sessionId);
  m.writeInt(info.logonIdLow);
  m.writeInt(info.logonIdHigh);
  m.writeString(info.lastBootUpTime);
  m.writeByte(info.kerberosHklmCheck);
  m.writeInt(info.screenWidth);
  m.writeInt(info.screenHeight);
  m.writeString(info.uiLocaleName);
  m.writeString(info.productVersion);
  m.writeString(info.clientUniqueId);
}

// Each field is a 2-byte count plus its bytes, two per UTF-16 unit. Token "abcd", code "12" and
// two empty texts give 6 + 6 + 2 + 2 = 16.
size_t trayRequestStringsSize(const BillingCodeRequest& r) {
  return stringFieldSize(r.token) + 2 + r.code.size() * 2 + stringFieldSize(r.jobReference) + 2 +
         r.validity.size() * 2;
}

void writeTrayRequestStrings(CTransMessage& m, const BillingCodeRequest& r) {
  m.writeString(r.token);
  m.writeWString(r.code);
  m.writeString(r.jobReference);
  m.writeWString(r.validity);
}

std::u16string formatServerText(const ServerText& text, const std::function<std::u16string(int32_t)>& codeText) {
  const std::u16string pattern = text.code == kLiteralServerText ? text.literal : codeText(text.code);
  boost::wformat format(toCodePoints(pattern));
  // The constructor has already parsed the template with its default of throwing on errors, so a
  // malformed one fails there. Clearing this one bit lets surplus arguments pass, while str()
  // still throws when a place is left unfilled.
  format.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
  for (const auto& argument : text.arguments) feed(format, argument, codeText);
  return fromCodePoints(format.str());
}

}  // namespace trans
