// Debian's snmpd as a printer's SNMP agent on loopback. It runs in the
// foreground as a child of the test, on a free port of 127.0.0.1, from a
// configuration in its own folder (never the machine's), and answers the
// community "public". The OIDs under the subtrees it is given are answered
// from value files that the test writes: each GET takes the next of an
// OID's values and the last one stays, so a test scripts a printer that
// changes between reads. An OID without values answers noSuchInstance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace peer {

class SnmpTestAgent {
 public:
  // The subtrees of the printer status and the marker counters, and a
  // private one for tests of value kinds.
  static std::vector<std::string> defaultSubtrees();

  // Starts the agent; running() tells whether it came up.
  explicit SnmpTestAgent(const std::filesystem::path& folder,
                         const std::vector<std::string>& subtrees = defaultSubtrees());
  ~SnmpTestAgent();  // stops it
  SnmpTestAgent(const SnmpTestAgent&) = delete;
  SnmpTestAgent& operator=(const SnmpTestAgent&) = delete;

  uint16_t port() const { return port_; }
  bool running() const { return pid_ > 0; }
  // The answers for a dotted OID (with or without its leading dot), in
  // turn: a type of snmpd's pass interface ("integer", "counter", "gauge",
  // "timeticks", "counter64", "string", "octet", "opaque", "ipaddress",
  // "objectid") and its values.
  void setValues(const std::string& oid, const std::string& type, const std::vector<std::string>& values);
  void removeValues(const std::string& oid);
  // How many values of the OID are still to come before the last one.
  size_t valuesLeft(const std::string& oid) const;
  // Stops the agent: later requests get no answer.
  void stop();

 private:
  bool start();
  std::filesystem::path valueFile(const std::string& oid) const;

  std::filesystem::path folder_;
  std::vector<std::string> subtrees_;
  uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace peer
