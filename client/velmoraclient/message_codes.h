// The message codes of server texts: the server sends a code and its
// arguments, the tray client words the code in the user's language through
// its string resources (the resource module of resource_strings.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/trans/tray_records.h"

namespace i18n {

// An unknown code: there is no text to word it with.
class noLocalLanguageResourceFoundException : public std::exception {};

}  // namespace i18n

namespace velmora::client {

// The text of a code: empty for codes 0 and 79 to 82, and for a code whose
// string is missing from the resource module. Throws
// i18n::noLocalLanguageResourceFoundException for a code the table does not
// list (1, 2, negative codes, codes above 120). Stateless.
std::u16string messageCodeToStringId(int32_t code);

// A server text in the user's language (see trans::formatServerText).
std::u16string formatServerText(const trans::ServerText& text);

}  // namespace velmora::client
