// Printer drivers as the spooler keeps them: one key per driver under the
// environment's key (SYSTEM\CurrentControlSet\Control\Print\Environments
// then the environment's name) in Drivers\Version-3, and print processors in
// Print Processors.
#pragma once

#include <platform/spooler_records.h>

#include <optional>
#include <string>
#include <vector>

#include "environments.h"

namespace platform::spooler {

std::optional<DriverRecord> readDriver(const Environment& environment, const std::u16string& name);
std::vector<DriverRecord> listDrivers(const Environment& environment);
bool writeDriver(const Environment& environment, const DriverRecord& record);
bool deleteDriverRecord(const Environment& environment, const std::u16string& name);

bool writePrintProcessor(const Environment& environment, const std::u16string& name, const std::u16string& file);

}  // namespace platform::spooler
