/*
 * Holds one process-wide module handle and copies numbered strings out of that module's resources.
 */
#include "resource_strings.h"

#include <atomic>

namespace velmora::client {
namespace {

std::atomic<HMODULE> g_resourceModule{nullptr};

}  // namespace

HMODULE resourceModule() { return g_resourceModule.load(); }

void setResourceModule(HMODULE module) { g_resourceModule.store(module); }

std::u16string loadResourceString(UINT id) {
  const char16_t* text = nullptr;
  // A buffer size of 0 makes LoadStringW return a pointer to the resource text, which need not end
  // in a null, so the length bounds the copy.
  const int length = LoadStringW(resourceModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
}

}  // namespace velmora::client
