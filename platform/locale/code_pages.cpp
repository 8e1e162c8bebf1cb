// WideCharToMultiByte over the system's iconv: one code point at a time, so
// that a character the code page lacks becomes the default character
// instead of ending the conversion.
#include <errhandlingapi.h>
#include <stringapiset.h>
#include <winerror.h>

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

constexpr UINT kAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;
constexpr DWORD kErrorOnInvalidCharacters = 0x80;  // WC_ERR_INVALID_CHARS

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The code points of the text; a lone surrogate is U+FFFD, or nothing when
// it must fail.
std::optional<std::u32string> codePoints(const char16_t* text, size_t length, bool strict) {
  std::u32string points;
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const bool low = unit >= 0xdc00 && unit <= 0xdfff;
    if (high && i + 1 < length && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      points.push_back(0x10000 + ((unit - 0xd800u) << 10) + (text[++i] - 0xdc00u));
    } else if (high || low) {
      if (strict) return std::nullopt;
      points.push_back(0xfffd);
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

void appendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
}

class CodePageEncoder {
 public:
  explicit CodePageEncoder(UINT codePage)
      : converter_(iconv_open(("CP" + std::to_string(codePage)).c_str(), "UTF-32LE")) {}
  ~CodePageEncoder() {
    if (known()) iconv_close(converter_);
  }
  CodePageEncoder(const CodePageEncoder&) = delete;
  CodePageEncoder& operator=(const CodePageEncoder&) = delete;

  bool known() const { return converter_ != reinterpret_cast<iconv_t>(-1); }

  // False when the code page has no such character.
  bool append(std::string& out, char32_t point) {
    char input[4] = {static_cast<char>(point), static_cast<char>(point >> 8), static_cast<char>(point >> 16),
                     static_cast<char>(point >> 24)};
    char output[8];
    char* in = input;
    char* to = output;
    size_t inLeft = sizeof input, outLeft = sizeof output;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) return false;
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

std::optional<std::string> encode(UINT codePage, const std::u32string& points, LPCSTR defaultChar,
                                  BOOL* usedDefault) {
  std::string out;
  if (codePage == CP_UTF8) {
    for (char32_t point : points) appendUtf8(out, point);
    return out;
  }
  CodePageEncoder encoder(codePage);
  if (!encoder.known()) return std::nullopt;
  const std::string replacement = defaultChar ? std::string(1, *defaultChar) : "?";
  for (char32_t point : points) {
    if (encoder.append(out, point)) continue;
    out += replacement;
    if (usedDefault) *usedDefault = TRUE;
  }
  return out;
}

}  // namespace

UINT GetACP() { return kAnsiCodePage; }
UINT GetOEMCP() { return kOemCodePage; }

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  const UINT codePage = effectiveCodePage(CodePage);
  if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return fail(ERROR_INVALID_PARAMETER);
  // UTF-8 has every character: a default character makes no sense there.
  if (codePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return fail(ERROR_INVALID_PARAMETER);
  const size_t length = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                        : static_cast<size_t>(cchWideChar);
  const bool strict = codePage == CP_UTF8 && (dwFlags & kErrorOnInvalidCharacters);
  const auto points = codePoints(lpWideCharStr, length, strict);
  if (!points) return fail(ERROR_NO_UNICODE_TRANSLATION);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  const auto bytes = encode(codePage, *points, lpDefaultChar, lpUsedDefaultChar);
  if (!bytes) return fail(ERROR_INVALID_PARAMETER);
  if (cbMultiByte == 0) return static_cast<int>(bytes->size());
  if (bytes->size() > static_cast<size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
  bytes->copy(lpMultiByteStr, bytes->size());
  return static_cast<int>(bytes->size());
}
