// sc.exe: the service manager from the command line, as scripts use it.
//   sc create NAME binPath= PATH [start= auto|demand|disabled] [DisplayName= TEXT]
//   sc start NAME | sc stop NAME | sc query NAME | sc delete NAME
//   sc history NAME     every status the service reported (stand-in only)
// Exit code 0 on success, else the Win32 error.
#include <errhandlingapi.h>
#include <platform/service_protocol.h>
#include <platform/text.h>
#include <winsvc.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The default case gives printf a valid text for a state outside the known range.
const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

void printStatus(const SERVICE_STATUS& s) {
  std::printf("        STATE              : %u  %s\n", s.dwCurrentState, stateName(s.dwCurrentState));
  std::printf("        WIN32_EXIT_CODE    : %u\n", s.dwWin32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u\n", s.dwServiceSpecificExitCode);
  std::printf("        CHECKPOINT         : %u\n", s.dwCheckPoint);
}

int fail(const char* what) {
  // Read before anything is printed, because output calls could change the last error.
  const DWORD error = GetLastError();
  std::fprintf(stderr, "[SC] %s FAILED %u\n", what, error);
  // A failure without an error code still returns 1, so it is not taken for success.
  return static_cast<int>(error ? error : 1);
}

int usage() {
  std::fprintf(stderr,
               "usage: sc create NAME binPath= PATH [start= auto|demand|disabled] [DisplayName= TEXT]\n"
               "       sc start|stop|query|delete|history NAME\n");
  return 87;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::u16string name = platform::toUtf16(argv[2]);
  std::map<std::string, std::string> options;  // "key=" value pairs, keys in lower case
  // Scripts write a space after the equals sign, so "binPath= C:\a.exe" arrives as two arguments
  // and the key keeps its "=". A last key without a value is ignored.
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    // The cast to unsigned char is required: tolower is undefined for negative values, which plain
    // char can hold.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    options[key] = argv[i + 1];
  }

  if (command == "history") {
    // Goes straight to the protocol, as the service API has no call for this; no manager handle is
    // opened.
    for (const auto& s : platform::services::statusHistory(name)) std::printf("%s %u %u\n", stateName(s.dwCurrentState), s.dwWin32ExitCode, s.dwServiceSpecificExitCode);
    return 0;
  }

  // A query asks only for connect access, so it works for users who are not root. Full access
  // includes rights the server grants to root alone, so the other commands fail here for anyone
  // else.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, command == "query" ? SC_MANAGER_CONNECT : SC_MANAGER_ALL_ACCESS);
  if (!manager) return fail("OpenSCManager");
  int result = 0;
  if (command == "create") {
    if (!options.count("binpath=")) return usage();
    // Stays in force for "demand", for a missing option and for any value other than the two
    // tested below.
    DWORD start = SERVICE_DEMAND_START;
    if (options["start="] == "auto") start = SERVICE_AUTO_START;
    if (options["start="] == "disabled") start = SERVICE_DISABLED;
    const std::u16string path = platform::toUtf16(options["binpath="]);
    // Without a display name the service shows under its own name, as typed.
    const std::u16string display = platform::toUtf16(options.count("displayname=") ? options["displayname="] : argv[2]);
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, path.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (!service) result = fail("CreateService");
    else std::printf("[SC] CreateService SUCCESS\n");
    // The handle is not needed once the service exists. The error, if any, is already kept in
    // result, so closing cannot disturb it.
    if (service) CloseServiceHandle(service);
  } else {
    // Again only the query gets by with a read right. An unknown command also passes through here,
    // so it reports a missing service before it gets to the usage text.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), command == "query" ? SERVICE_QUERY_STATUS : SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (!service) {
      result = fail("OpenService");
    } else if (command == "start") {
      // The start call returns once the program has reached its dispatcher, so the status printed
      // here can still be START_PENDING.
      if (!StartServiceW(service, 0, nullptr)) result = fail("StartService");
      else if (QueryServiceStatus(service, &status)) printStatus(status);
    } else if (command == "stop") {
      // Prints the status that came with the reply, taken after the service's handler returned; it
      // may be STOP_PENDING rather than STOPPED.
      if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) result = fail("ControlService");
      else printStatus(status);
    } else if (command == "query") {
      if (!QueryServiceStatus(service, &status)) result = fail("QueryServiceStatus");
      else printStatus(status);
    } else if (command == "delete") {
      if (!DeleteService(service)) result = fail("DeleteService");
      else std::printf("[SC] DeleteService SUCCESS\n");
    } else {
      result = usage();
    }
    if (service) CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return result;
}
