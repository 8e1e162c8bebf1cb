// The one place that speaks to the SNMP library: a session towards one
// agent that sends GET requests. Only common/snmp_query.cpp includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/snmp_query.h"

class SnmpSession {
 public:
  struct Target {
    std::vector<uint8_t> address;  // IPv4 bytes
    uint16_t port = kSnmpAgentPort;
    std::string community;
    bool v1 = false;
    uint32_t timeoutMs = kSnmpDefaultTimeoutMs;
  };
  // The library's status of a failed call and its text for it.
  struct Failure {
    int32_t status = 0;
    std::string text;
  };

  // Opens a session on any local IPv4 port; none, with *failure, when the
  // library refuses.
  static std::unique_ptr<SnmpSession> open(const Target& target, Failure* failure);
  ~SnmpSession();
  SnmpSession(const SnmpSession&) = delete;
  SnmpSession& operator=(const SnmpSession&) = delete;

  // GET of one OID. True with the answer's first binding (none when the
  // answer had no binding); false with *failure when no answer came, it
  // could not be decoded or it carried an error status.
  bool get(const std::vector<uint32_t>& oid, std::optional<SnmpBinding>* first, Failure* failure);

 private:
  explicit SnmpSession(void* handle) : handle_(handle) {}
  void* handle_;
};
