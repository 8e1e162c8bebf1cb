// The module the window programs' user texts come from: the satellite
// library of the user's language when one is loaded (ui_language.h), else
// the program itself. Strings are addressed by number; the numbers are the
// contract with the satellites.
#pragma once

#include <windows.h>

#include <string>

namespace velmora::client {

// Null: the program's own resources. Safe from any thread.
HMODULE resourceModule();
void setResourceModule(HMODULE module);

// The string from the resource module; empty when it has none.
std::u16string loadResourceString(UINT id);

}  // namespace velmora::client
