// A name from outside (a peer, a server command) that becomes a file name
// must be one plain name: not empty, no "\", "/", ":" or NUL, not "." or
// "..", at most 255 characters. Anything else could reach another folder.
#pragma once

#include <string_view>

namespace trans {

inline constexpr size_t kMaxPlainNameLength = 255;

bool isPlainName(std::u16string_view name);

}  // namespace trans
