/*
 * Answers where the printer drivers and the print processors of an environment are kept. The two
 * registered operations differ only in the base path they hand to a shared function, which adds
 * the environment's folder and creates the directory before it replies.
 */
#include <platform/paths.h>
#include <platform/text.h>
#include <winerror.h>

#include <filesystem>

#include "dispatcher.h"
#include "environments.h"

namespace platform::spooler {
namespace {

Bytes directoryOp(WireReader& arguments, const char16_t* base) {
  std::u16string server, environment;
  arguments.optionalText(&server);
  arguments.optionalText(&environment);
  if (!server.empty()) return failure(ERROR_INVALID_NAME);  // remote print servers are not served
  const auto found = findEnvironment(environment);
  if (!found) return failure(ERROR_INVALID_ENVIRONMENT);
  const std::u16string path = std::u16string(base) + found->folder;
  // Creation is best effort: the error code overload reports failure without throwing, and ec is
  // not looked at, so the path is returned either way.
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
