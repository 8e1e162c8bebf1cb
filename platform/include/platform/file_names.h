// File names for the stand-in's own records of named things (objects, event
// sources): every byte of the name kept, anything outside letters, digits,
// "-", "_" and space written as %XX, so that no name can reach outside its
// folder.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string encodeFileName(std::u16string_view name);

}  // namespace platform
