#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>

#include <filesystem>

#include "dispatcher.h"

namespace platform::spooler {
namespace {

// The folder name of each environment the spooler knows.
const char16_t* environmentFolder(const std::u16string& environment) {
  struct Entry {
    const char16_t* environment;
    const char16_t* folder;
  };
  static constexpr Entry kEnvironments[] = {
      {u"Windows x64", u"x64"},
      {u"Windows NT x86", u"W32X86"},
      {u"Windows 4.0", u"WIN40"},
      {u"Windows IA64", u"IA64"},
      {u"Windows ARM64", u"ARM64"},
  };
  if (environment.empty()) return u"x64";
  for (const auto& e : kEnvironments)
    if (equalsNoCase(environment, e.environment)) return e.folder;
  return nullptr;
}

Bytes directoryOp(WireReader& arguments, const char16_t* base) {
  std::u16string server, environment;
  arguments.optionalText(&server);
  arguments.optionalText(&environment);
  if (!server.empty()) return failure(ERROR_INVALID_NAME);  // remote print servers are not served
  const char16_t* folder = environmentFolder(environment);
  if (!folder) return failure(ERROR_INVALID_ENVIRONMENT);
  const std::u16string path = std::u16string(base) + folder;
  if (auto host = hostPath(path)) {
    std::error_code ec;
    std::filesystem::create_directories(*host, ec);
  }
  WireWriter results;
  results.text(path);
  return success(results);
}

}  // namespace

void registerDirectoryOps(Dispatcher& dispatcher) {
  dispatcher.add(kOpGetPrinterDriverDirectory, [](CallContext&, WireReader& arguments) {
    return directoryOp(arguments, u"C:\\Windows\\System32\\spool\\drivers\\");
  });
  dispatcher.add(kOpGetPrintProcessorDirectory, [](CallContext&, WireReader& arguments) {
    return directoryOp(arguments, u"C:\\Windows\\System32\\spool\\prtprocs\\");
  });
}

}  // namespace platform::spooler
