// The texts of the tray client's widgets: wide texts as Qt strings, string
// resources, and the object names that are the controls' resource ids.
#pragma once

#include <QString>

#include <string>

#include "resource_strings.h"

namespace velmora::client {

inline QString toQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString resourceText(unsigned id) { return toQString(loadResourceString(id)); }
inline QString objectNameOf(int id) { return QString::number(id); }

}  // namespace velmora::client
