// A scripted stand-in for the converter, for the tests of the probe's side
// of the binding: what begin, each option and export return, the page
// images export writes beside the base file, and every call it received.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakeconverter {

struct Script {
  LONG begin = 0x200;                 // a handle, or a status from -5 to 1
  std::map<LONG, LONG> optionStatus{};  // by option id; 1 when not named
  LONG exportStatus = 1;
  std::vector<std::vector<uint8_t>> pages{};  // written as title + NNNN + ".tmp" at export
};

struct Call {
  Call(std::string function = {}, LONG id = 0, LONG value1 = 0, LONG value2 = 0, std::string text1 = {},
       std::string text2 = {})
      : function(std::move(function)), id(id), value1(value1), value2(value2), text1(std::move(text1)),
        text2(std::move(text2)) {}
  std::string function;  // "begin", "setOption", "export", "end"
  LONG id, value1, value2;
  std::string text1, text2;
  bool operator==(const Call&) const = default;
};

// The module's own exports, besides the converter's five.
using SetScriptFunction = void (*)(const Script* script);
using CallsFunction = const std::vector<Call>* (*)();
inline constexpr const char* kSetScript = "fakeConverterSetScript";
inline constexpr const char* kCalls = "fakeConverterCalls";

}  // namespace fakeconverter
