// The start-up work on the computer's identity towards its servers: moving
// queues to a replacement server once, and choosing the client unique id
// that print requests carry.
#include "client/huxservice/chux_service.h"

#include <functional>
#include <stdexcept>

#include "common/account_helpers.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/product.h"
#include "common/queue_lists.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/windows_error.h"

namespace client {
namespace {

constexpr int kDomainSidAttempts = 4;

std::u16string rootText(const char16_t* name) {
  return regGetString(HKEY_LOCAL_MACHINE, product::kRegistryRoot, name);
}

void setRootText(const char16_t* name, const std::u16string& value) {
  regSetString(HKEY_LOCAL_MACHINE, product::kRegistryRoot, name, value);
}

// An identity that was read now is stored for the next start; when it
// cannot be read, the warning says why and the stored one stands in.
std::u16string freshOrStored(const char16_t* valueName, const std::u16string& fresh, const std::string& failure,
                             DWORD error) {
  if (!fresh.empty()) {
    setRootText(valueName, fresh);
    return fresh;
  }
  reportServiceEvent(EventSinkLevel::Warning, formatWindowsError(failure, error));
  return rootText(valueName);
}

std::u16string computerDomainAccountSid(const std::u16string& computerName) {
  const std::u16string domain = getPrimaryDomainName();
  if (domain.empty()) {
    setRootText(u"ComputerDomainAccountSID", u"");
    return u"";
  }
  std::u16string sid;
  DWORD error = 0;
  for (int attempt = 0; attempt < kDomainSidAttempts && sid.empty(); ++attempt)
    sid = getAccountSidString(domain + u"\\" + computerName + u"$", error);
  return freshOrStored(u"ComputerDomainAccountSID", sid, "Unable get ComputerDomainAccountSID", error);
}

std::u16string machineSid(const std::u16string& computerName) {
  DWORD error = 0;
  const std::u16string sid = getAccountSidString(u"\\" + computerName, error);
  return freshOrStored(u"MachineSID", sid, "Unable get MachineSID", error);
}

std::u16string machineGuid() {
  // The reader gives no error of its own: an unreadable GUID is a missing
  // value.
  return freshOrStored(u"MachineGUID", getMachineGuid(), "Unable get MachineGUID", ERROR_FILE_NOT_FOUND);
}

std::u16string createdUuid() {
  std::u16string uuid = rootText(u"CreatedUUID");
  if (uuid.empty()) {
    uuid = createUuidWString();
    setRootText(u"CreatedUUID", uuid);
  }
  return uuid;
}

}  // namespace

bool CHUXService::replaceServerUuids(const std::u16string& list) {
  std::vector<std::u16string> queues;
  listSharedQueuesWithPrinter(queues);
  listLocalQueuesWithPrinter(queues);
  const std::vector<std::u16string> parts = splitSemicolonList(list);
  if (parts.empty() || parts.size() % 2 != 0) return false;
  bool replaced = false;
  for (size_t i = 0; i < parts.size(); i += 2) {
    const std::u16string& oldServer = parts[i];
    const std::u16string& newServer = parts[i + 1];
    for (const auto& queue : queues) {
      if (serverExists(newServer) && getQueueServerUuid(queue) == oldServer && setQueueServerUuid(queue, newServer))
        replaced = true;
    }
  }
  return replaced;
}

void CHUXService::applyServerUuidReplacement() {
  const std::u16string list = rootText(u"ReplaceServerUUID");
  if (list.empty() || list == rootText(u"ReplacedServerUUID")) return;
  if (replaceServerUuids(list))
    writeEventLog("ReplaceServerUUID succeeded. At least one printer queue had its serverUUID replaced.",
                  EventSinkLevel::Information);
  else
    writeEventLog("ReplaceServerUUID failed to replace any serverUUIDs on any queues (this can be ok if there were "
                  "no serverUUIDs that needed replacing)",
                  EventSinkLevel::Warning);
  // The same list is applied once.
  setRootText(u"ReplacedServerUUID", list);
}

void CHUXService::chooseClientUniqueId() {
  struct Kind {
    const char16_t* shortName;
    const char16_t* valueName;  // also the name written to "ClientUniqueId"
    std::function<std::u16string()> read;
  };
  const Kind kinds[] = {
      {u"CDASID", u"ComputerDomainAccountSID", [this] { return computerDomainAccountSid(computerName_); }},
      {u"MSID", u"MachineSID", [this] { return machineSid(computerName_); }},
      {u"MGUID", u"MachineGUID", machineGuid},
      {u"CREATED", u"CreatedUUID", createdUuid},
  };
  for (const auto& entry : splitSemicolonList(rootText(u"ClientUniqueIdList"))) {
    for (const auto& kind : kinds) {
      if (entry != kind.shortName && entry != kind.valueName) continue;
      const std::u16string id = kind.read();
      std::string utf8;
      try {
        utf8 = wideToUtf8(id);
      } catch (const std::range_error&) {
        // A stored value that is not text identifies nothing.
      }
      if (utf8.empty()) break;
      clientUniqueId_ = utf8;
      setRootText(u"ClientUniqueId", kind.valueName);
      return;
    }
  }
  setRootText(u"ClientUniqueId", u"NONE");
}

}  // namespace client
