// Text between the Windows side's UTF-16 strings and the widgets' QString,
// and the program's string resources as widget text.
#pragma once

#include <QString>

#include <string>

#include "client/velmoraclient/resource_strings.h"

namespace velmora::search {

inline QString toQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string toWide(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

inline QString resourceText(unsigned id) { return toQString(client::loadResourceString(id)); }

}  // namespace velmora::search
