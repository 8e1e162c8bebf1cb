// The stand-in's own processes for tests: the spooler and the service
// control manager, started on the test's machine root and stopped (SIGTERM)
// at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class PlatformProcess {
 public:
  // Starts the program and waits until it answers on its socket.
  PlatformProcess(const std::string& program, const std::filesystem::path& socket,
                  const std::vector<std::string>& environment = {});
  ~PlatformProcess();  // stops it and waits for its exit
  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// The spooler stand-in's process, with extra environment settings
// ("STANDIN_SPOOLER_RETRY_MS=50").
class SpoolerProcess : public PlatformProcess {
 public:
  explicit SpoolerProcess(const std::vector<std::string>& environment = {});
};

// The service control manager's process, with its waits shortened to the
// given milliseconds.
class ServiceManagerProcess : public PlatformProcess {
 public:
  explicit ServiceManagerProcess(int startTimeoutMs = 10000, int controlTimeoutMs = 10000);
};

}  // namespace testsupport
