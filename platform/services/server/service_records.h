// Service records as Windows keeps them: one key per service under
// HKLM\SYSTEM\CurrentControlSet\Services with Type, Start, ErrorControl,
// ImagePath, DisplayName, ObjectName, Description and FailureActions.
#pragma once

#include <wintypes.h>
#include <winsvc.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::services {

struct ServiceRecord {
  std::u16string name;  // as the key is spelled
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::u16string imagePath;
  std::u16string displayName;
  std::u16string objectName = u"LocalSystem";
};

struct FailureActions {
  DWORD resetPeriodSeconds = 0;
  std::vector<SC_ACTION> actions;
};

// A service name the manager accepts: not empty, at most 256 characters,
// no backslash or slash.
bool isValidServiceName(const std::u16string& name);

std::optional<ServiceRecord> readServiceRecord(const std::u16string& name);
bool writeServiceRecord(const ServiceRecord& record);
bool deleteServiceRecord(const std::u16string& name);

FailureActions readFailureActions(const std::u16string& name);
bool writeFailureActions(const std::u16string& name, const FailureActions& actions);
bool writeDescription(const std::u16string& name, const std::u16string& description);

}  // namespace platform::services
