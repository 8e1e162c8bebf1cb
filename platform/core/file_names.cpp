/*
 * Escapes a name byte by byte over its UTF-8 form, leaving ASCII letters, digits, '-', '_' and
 * space as they are: "a.b" becomes "a%2Eb", and '%' itself becomes "%25".
 */
#include <platform/file_names.h>
#include <platform/text.h>

#include <cstdio>

namespace platform {

std::string encodeFileName(std::u16string_view name) {
  std::string out;
  for (unsigned char c : toUtf8(name)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == ' ';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace platform
