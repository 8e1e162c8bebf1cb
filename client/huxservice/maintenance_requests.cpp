/*
 * Carries out three maintenance requests from the command pipe. Each handler checks the least
 * length, reads the fields in wire order, does the work and replies if the wait flag asks for it.
 * Texts go through checkedWide, which proves a field's bounds before the reader takes it; a text
 * that fails ends the request before any work. The clean-up handles models before packages,
 * because a package counts as unused once no recorded model names it.
 */
#include "client/huxservice/maintenance_requests.h"

#include <winspool.h>

#include <optional>
#include <set>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/driver_package_programs.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/process_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

// A W field that lies inside the message, is at most `mostBytes` long and
// ends in its NUL; nothing otherwise.
std::optional<std::u16string> checkedWide(pipecodec::PipeReader& reader, uint32_t mostBytes) {
  if (reader.remaining() < 4) return std::nullopt;
  const uint8_t* at = reader.position();
  const uint32_t length = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
  // The length counts bytes and includes the NUL, so 2 is an empty text. Four is taken from the
  // bytes left, known to be at least four, because adding it to the length could wrap. For "ab"
  // the length is 6 and the NUL lies at offsets 8 and 9.
  if (length < 2 || length % 2 != 0 || length > mostBytes || length > reader.remaining() - 4) return std::nullopt;
  if (at[4 + length - 2] != 0 || at[4 + length - 1] != 0) return std::nullopt;
  return reader.wide();
}

void replyIfWanted(const PipeRequest& request, uint8_t wait, ServicePipeResult result) {
  if (wait == 1) writeServicePipeReply(request.pipe(), result, u"");
}

ServicePipeResult runProgram(CHUXService& service, const std::u16string& program, const std::u16string& arguments) {
  if (!isRunnableProgramRequest(program, arguments)) {
    service.writeEventLog("MESSAGE_TYPE_EXEC refused: " + wideToUtf8(program) + " is not a program of the install folder",
                          EventSinkLevel::Warning);
    return ServicePipeResult::Failed;
  }
  const std::u16string commandLine = execCommandLine(getInstallDir(), program, arguments);
  // Logged before it runs, whatever the log switches say, so that what ran
  // is known even if it never ends.
  reportServiceEvent(EventSinkLevel::Information, "MESSAGE_TYPE_EXEC runs " + wideToUtf8(commandLine));
  return runAndPoll(commandLine, kExecPollRounds) == 0 ? ServicePipeResult::Success : ServicePipeResult::Failed;
}

// The models no printer of the machine or connection of the user uses go,
// with their drivers when installed.
bool removeUnusedModels() {
  std::vector<std::u16string> models;
  listInstalledModels(models);
  PrinterList printers;
  printers.fill(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 1, 1, 1, 1, 1, 1);
  std::set<std::u16string> used;
  for (size_t i = 0; i < printers.size(); ++i) used.insert(printers[i].getDriverName());
  bool ok = true;
  for (std::u16string& model : models) {
    if (used.count(model)) continue;
    // A model without an installed driver goes straight to its record. The version 0 has no
    // effect, as DPD_DELETE_SPECIFIC_VERSION is not among the flags.
    if (isPrinterDriverInstalled(model) &&
        !DeletePrinterDriverExW(nullptr, nullptr, model.data(), DPD_DELETE_UNUSED_FILES, 0)) {
      ok = false;  // the record stays with its driver
      continue;
    }
    if (!deleteInstalledModelKey(model)) ok = false;
  }
  return ok;
}

// The unpacked folder (where queue installation unpacks the package), the
// archive and the record of one package no model names.
bool removeDriverPackage(const std::u16string& driverDirectory, const std::u16string& package) {
  bool ok = true;
  // The package id names a folder: one plain name only.
  if (trans::isPlainName(package) && !driverDirectory.empty()) {
    std::u16string folder = driverDirectory;
    if (folder.back() != u'\\') folder += u'\\';
    folder += package;
    deleteDirectoryTree(folder.c_str());
  }
  std::u16string archive;
  // An archive name that cannot be had makes the result false, yet the record is still deleted
  // below.
  if (!getDriverPackageFileName(package, archive)) {
    ok = false;
  } else if (!deleteFileIfExists(archive)) {
    return false;  // the record stays with its archive
  }
  // The record goes last and must be deleted even when ok is already false, so the call stands on
  // the left of the test.
  return deleteDriverPackageKey(package) && ok;
}

bool removeUnusedDriverPackages(const std::u16string& driverDirectory) {
  std::vector<std::u16string> models, packages;
  listInstalledModels(models);
  std::set<std::u16string> named;
  for (const auto& model : models) {
    // Only recorded models count here, so a model kept because its driver could not be deleted
    // keeps its package too.
    const std::u16string package = getInstalledModelDriverPackage(model);
    if (!package.empty()) named.insert(package);
  }
  listDriverPackages(packages);
  bool ok = true;
  for (const auto& package : packages)
    if (!named.count(package) && !removeDriverPackage(driverDirectory, package)) ok = false;
  return ok;
}

}  // namespace

bool isRunnableProgramRequest(const std::u16string& program, const std::u16string& arguments) {
  if (program.find(u"&&") != std::u16string::npos || arguments.find(u"&&") != std::u16string::npos) return false;
  return trans::isPlainName(program) && program.find(u'"') == std::u16string::npos;
}

std::u16string execCommandLine(const std::u16string& installDir, const std::u16string& program,
                               const std::u16string& arguments) {
  std::u16string folder = installDir;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  // For the folder C:\App, the program a.exe and the arguments /s this gives "C:\App\a.exe" /s;
  // without arguments a blank stays at the end.
  return u"\"" + folder + program + u"\" " + arguments;
}

void handleExec(CHUXService& service, PipeRequest& request) {
  const auto& message = request.message();
  // The least length of 17 is the type of 4 bytes, the wait flag and two texts of 6 bytes each, a
  // length and a NUL.
  if (message.size() < kLeastExecRequest) return;
  pipecodec::PipeReader reader = request.fields();
  const uint8_t wait = reader.u8();
  const auto program = checkedWide(reader, kMostExecTextBytes);
  if (!program) return;
  const auto arguments = checkedWide(reader, kMostExecTextBytes);
  if (!arguments || reader.remaining() != 0) return;
  // The program runs whatever the wait flag is, because its result is computed as an argument
  // before replyIfWanted looks at the flag.
  replyIfWanted(request, wait, runProgram(service, *program, *arguments));
}

void handleCleanup(CHUXService& service, PipeRequest& request) {
  const auto& message = request.message();
  if (message.size() < kLeastCleanupRequest) return;
  pipecodec::PipeReader reader = request.fields();
  // The declarators are initialised from left to right, so the four reads follow the wire order. A
  // flag counts as set only at 1.
  const uint8_t clearQueues = reader.u8(), removeModels = reader.u8(), removePackages = reader.u8(),
                wait = reader.u8();
  bool ok = true;
  if (clearQueues == 1) service.queueWork().listQueueKeys();
  if (removeModels == 1 && !removeUnusedModels()) ok = false;
  if (removePackages == 1 && !removeUnusedDriverPackages(service.settings().driverDirectory)) ok = false;
  replyIfWanted(request, wait, ok ? ServicePipeResult::Success : ServicePipeResult::Failed);
}

void handleReplaceServerUuid(CHUXService& service, PipeRequest& request) {
  const auto& message = request.message();
  if (message.size() < kLeastServerUuidRequest) return;
  pipecodec::PipeReader reader = request.fields();
  const uint8_t wait = reader.u8();
  // UINT32_MAX sets no limit of its own; the list is still held to the bytes left in the message.
  const auto list = checkedWide(reader, UINT32_MAX);
  if (!list) return;
  const bool replaced = service.replaceServerUuids(*list);
  replyIfWanted(request, wait, replaced ? ServicePipeResult::Success : ServicePipeResult::Failed);
}

}  // namespace client
