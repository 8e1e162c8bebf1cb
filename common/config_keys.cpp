/*
 * Builds registry paths from fixed parent keys and names that come from outside. Each builder ends
 * in childKey, which refuses a bad name or an overlong path, and the deeper paths extend a result
 * that already passed that check. A refusal at one level is handed on as no path.
 */
#include "common/config_keys.h"

#include "common/string_helpers.h"

namespace config_keys {

bool isPlainKeyName(const std::u16string& name) {
  // The explicit length 2 keeps the NUL in the set; a view built from the bare literal would end
  // before it and let NUL through.
  return !name.empty() && name.find_first_of(std::u16string_view(u"\\\0", 2)) == std::u16string::npos;
}

std::optional<std::u16string> childKey(const std::u16string& parent, const std::u16string& name) {
  if (!isPlainKeyName(name)) return std::nullopt;
  std::u16string path = parent + u"\\" + name;
  // The parent counts too: kServers has 24 units and the separator 1, so a server name of 230
  // units fits and one of 231 is refused.
  if (path.size() > kMaxKeyPathLength) return std::nullopt;
  return path;
}

std::optional<std::u16string> serverKey(const std::u16string& server) { return childKey(kServers, server); }

std::optional<std::u16string> installedModelKey(const std::u16string& model) {
  return childKey(kInstalledModels, model);
}

std::optional<std::u16string> driverPackageKey(const std::u16string& package) {
  return childKey(kDriverPackages, package);
}

std::optional<std::u16string> printerKey(const std::u16string& printerName) { return childKey(kPrinters, printerName); }

std::optional<std::u16string> queueKey(HKEY hive, const std::u16string& queueUuid) {
  // The result holds no hive, so the caller must open it under the same hive it passed here.
  return childKey(hive == HKEY_LOCAL_MACHINE ? kQueues : kUserQueues, queueUuid);
}

std::optional<std::u16string> machineQueueKey(const std::u16string& queueUuid) {
  return queueKey(HKEY_LOCAL_MACHINE, queueUuid);
}

std::optional<std::u16string> restoreDataKey(const std::u16string& queueUuid) {
  auto queue = machineQueueKey(queueUuid);
  return queue ? childKey(*queue, u"restoredata") : std::nullopt;
}

std::optional<std::u16string> followPrintListKey(HKEY hive, const std::u16string& queueUuid) {
  auto queue = queueKey(hive, queueUuid);
  return queue ? childKey(*queue, u"followPrintList") : std::nullopt;
}

std::optional<std::u16string> followPrintEntryKey(HKEY hive, const std::u16string& queueUuid, uint32_t index) {
  auto list = followPrintListKey(hive, queueUuid);
  // The index becomes plain decimal text without padding, so index 7 gives the subkey "7".
  return list ? childKey(*list, utf8ToWide(std::to_string(index))) : std::nullopt;
}

}  // namespace config_keys
