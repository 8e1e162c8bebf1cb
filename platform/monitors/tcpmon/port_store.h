// The monitor's ports in the registry, kept as Windows keeps them: one key
// Ports\<name> under the monitor's key with the values Protocol, Version,
// HostName, IPAddress, PortNumber, Queue, "SNMP Community", "SNMP Enabled",
// "SNMP Index" and "Double Spool". The monitor reaches the registry only
// through the key functions the spooler hands it in MONITORINIT.
#pragma once

#include <winsplp.h>

#include <vector>

#include "port_config.h"

namespace tcpmon {

class PortStore {
 public:
  explicit PortStore(const MONITORINIT& init);

  // Every stored port that can be used; a key with unusable values is
  // skipped, not fixed.
  std::vector<PortConfig> load() const;
  // Creates or rewrites the port's key; the registry status.
  LONG save(const PortConfig& config) const;
  LONG remove(const std::u16string& name) const;

 private:
  class Key;

  HANDLE spooler_;
  HANDLE root_;
  MONITORREG reg_;
};

}  // namespace tcpmon
