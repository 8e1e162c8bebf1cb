// WideCharToMultiByte over the system's iconv: one character at a time, so
// that a character the code page lacks becomes the default character
// instead of ending the conversion.
#include <errhandlingapi.h>
#include <stringapiset.h>
#include <winerror.h>

#include <platform/text.h>

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr UINT kAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;
constexpr DWORD kErrorOnInvalidCharacters = 0x80;  // WC_ERR_INVALID_CHARS

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

bool hasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A proper pair is stepped over as one. D83D DE00 passes, while the same units in reverse
    // order fail at the first, a low surrogate with nothing before it.
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
      ++i;
    else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i]))
      return true;
  }
  return false;
}

// The length of the UTF-8 sequence that starts with this byte.
size_t sequenceLength(unsigned char lead) {
  // Expects the first byte of a well-formed sequence: C3 gives 2, E2 gives 3, F0 gives 4. A
  // continuation byte would wrongly count as 2.
  if (lead < 0x80) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

class CodePageEncoder {
 public:
  // iconv_open reports a code page it does not know by returning -1, which known() tests; append
  // may be called only when known() is true.
  explicit CodePageEncoder(UINT codePage)
      : converter_(iconv_open(("CP" + std::to_string(codePage)).c_str(), "UTF-8")) {}
  ~CodePageEncoder() {
    if (known()) iconv_close(converter_);
  }
  // A copy would close the same converter twice.
  CodePageEncoder(const CodePageEncoder&) = delete;
  CodePageEncoder& operator=(const CodePageEncoder&) = delete;

  bool known() const { return converter_ != reinterpret_cast<iconv_t>(-1); }

  // One character in UTF-8; false when the code page has no such
  // character.
  bool append(std::string& out, std::string character) {
    char output[8];
    char* in = character.data();
    char* to = output;
    size_t inLeft = character.size(), outLeft = sizeof output;
    // Returns the converter to its initial state, so that a character that failed before cannot
    // affect this one.
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) return false;
    // Reached only after success, so a false result leaves out as it was.
    out.append(output, static_cast<size_t>(to - output));
    return true;
  }

 private:
  iconv_t converter_;
};

UINT effectiveCodePage(UINT codePage) {
  if (codePage == CP_ACP) return kAnsiCodePage;
  if (codePage == CP_OEMCP) return kOemCodePage;
  return codePage;
}

// An empty result means an unknown code page. usedDefault is only ever set to TRUE here, so the
// caller must clear it first.
std::optional<std::string> encode(UINT codePage, std::u16string_view text, LPCSTR defaultChar, BOOL* usedDefault) {
  const std::string utf8 = platform::toUtf8(text);  // lone surrogates become U+FFFD
  if (codePage == CP_UTF8) return utf8;
  CodePageEncoder encoder(codePage);
  if (!encoder.known()) return std::nullopt;
  const std::string replacement = defaultChar ? std::string(1, *defaultChar) : "?";
  std::string out;
  // Steps by whole UTF-8 sequences. For "a€b" in code page 437 the steps are 1, 3 and 1 bytes; the
  // euro sign is missing there, so the result is "a?b" and usedDefault becomes TRUE.
  for (size_t at = 0; at < utf8.size();) {
    const size_t length = sequenceLength(static_cast<unsigned char>(utf8[at]));
    if (!encoder.append(out, utf8.substr(at, length))) {
      out += replacement;
      if (usedDefault) *usedDefault = TRUE;
    }
    at += length;
  }
  return out;
}

}  // namespace

UINT GetACP() { return kAnsiCodePage; }
UINT GetOEMCP() { return kOemCodePage; }

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  const UINT codePage = effectiveCodePage(CodePage);
  // A null output buffer is accepted only with size 0, which asks for the length needed.
  if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return fail(ERROR_INVALID_PARAMETER);
  // UTF-8 has every character: a default character makes no sense there.
  if (codePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return fail(ERROR_INVALID_PARAMETER);
  // A negative count means terminated text, and the terminator is converted and counted too: "ab"
  // yields 3. With an explicit count no terminator is added.
  const size_t length = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                        : static_cast<size_t>(cchWideChar);
  const std::u16string_view text(lpWideCharStr, length);
  if (codePage == CP_UTF8 && (dwFlags & kErrorOnInvalidCharacters) && hasLoneSurrogate(text))
    return fail(ERROR_NO_UNICODE_TRANSLATION);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  const auto bytes = encode(codePage, text, lpDefaultChar, lpUsedDefaultChar);
  if (!bytes) return fail(ERROR_INVALID_PARAMETER);
  // The length comes from a full conversion, so lpUsedDefaultChar is already meaningful after a
  // size query.
  if (cbMultiByte == 0) return static_cast<int>(bytes->size());
  // Checked before copying, so a buffer that is too small is left untouched.
  if (bytes->size() > static_cast<size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
  bytes->copy(lpMultiByteStr, bytes->size());
  return static_cast<int>(bytes->size());
}
