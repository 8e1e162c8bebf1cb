// The shim's MONITOR2 table: for each member that tcpmon.dll supplied, a
// wrapper of the same signature. Nineteen only log their call and forward
// it; the three job members capture product jobs (job_members.cpp).
#include <algorithm>
#include <cstddef>
#include <string>

#include "job_members.h"
#include "shim_state.h"

namespace portshim {
namespace {

// A function name as a template argument.
template <size_t N>
struct FunctionName {
  constexpr FunctionName(const char (&text)[N]) { std::copy_n(text, N, value); }
  char value[N];
};

// A member that only logs its call and forwards it, with exactly its own
// arguments, to tcpmon.dll's member, whose result it returns unchanged.
template <auto Member, FunctionName Name>
struct Forward;

template <typename R, typename... Args, R (*MONITOR2::*Member)(Args...), FunctionName Name>
struct Forward<Member, Name> {
  static constexpr auto member = Member;
  static constexpr const char* name = Name.value;
  static R WINAPI call(Args... args) {
    writePortLog(name, "");
    return (shimState().tcpmonMembers.*Member)(args...);
  }
};

using FakeEnumPorts = Forward<&MONITOR2::pfnEnumPorts, "EnumPorts">;
using FakeOpenPort = Forward<&MONITOR2::pfnOpenPort, "OpenPort">;
using FakeOpenPortEx = Forward<&MONITOR2::pfnOpenPortEx, "OpenPortEx">;
using FakeReadPort = Forward<&MONITOR2::pfnReadPort, "ReadPort">;
using FakeClosePort = Forward<&MONITOR2::pfnClosePort, "ClosePort">;
using FakeAddPort = Forward<&MONITOR2::pfnAddPort, "AddPort">;
using FakeAddPortEx = Forward<&MONITOR2::pfnAddPortEx, "AddPortEx">;
using FakeConfigurePort = Forward<&MONITOR2::pfnConfigurePort, "ConfigurePort">;
using FakeDeletePort = Forward<&MONITOR2::pfnDeletePort, "DeletePort">;
using FakeGetPrinterDataFromPort = Forward<&MONITOR2::pfnGetPrinterDataFromPort, "GetPrinterDataFromPort">;
using FakeSetPortTimeOuts = Forward<&MONITOR2::pfnSetPortTimeOuts, "SetPortTimeOuts">;
using FakeXcvOpenPort = Forward<&MONITOR2::pfnXcvOpenPort, "XcvOpenPort">;
using FakeXcvDataPort = Forward<&MONITOR2::pfnXcvDataPort, "XcvDataPort">;
using FakeXcvClosePort = Forward<&MONITOR2::pfnXcvClosePort, "XcvClosePort">;
using FakeShutdown = Forward<&MONITOR2::pfnShutdown, "Shutdown">;
using FakeSendRecvBidiDataFromPort = Forward<&MONITOR2::pfnSendRecvBidiDataFromPort, "SendRecvBidiDataFromPort">;
using FakeNotifyUsedPorts = Forward<&MONITOR2::pfnNotifyUsedPorts, "NotifyUsedPorts">;
using FakeNotifyUnusedPorts = Forward<&MONITOR2::pfnNotifyUnusedPorts, "NotifyUnusedPorts">;
using FakePowerEvent = Forward<&MONITOR2::pfnPowerEvent, "PowerEvent">;

// Whether tcpmon's table reaches the member (by its cbSize) and fills it:
// the bytes past its size are not its table's.
template <typename F>
bool supplies(const MONITOR2& table, F MONITOR2::*member) {
  const auto offset = reinterpret_cast<const BYTE*>(&(table.*member)) - reinterpret_cast<const BYTE*>(&table);
  return static_cast<size_t>(offset) + sizeof(F) <= table.cbSize && table.*member != nullptr;
}

struct WrappedNames {
  std::string fake = "Fake: ";
  std::string real = "Real: ";
};

template <typename Wrapper>
void wrap(const MONITOR2& tcpmonTable, WrappedNames& names) {
  ShimState& state = shimState();
  if (supplies(tcpmonTable, Wrapper::member)) {
    state.tcpmonMembers.*Wrapper::member = tcpmonTable.*Wrapper::member;
    state.table.*Wrapper::member = &Wrapper::call;
    names.fake += std::string(Wrapper::name) + " ";
  } else {
    state.tcpmonMembers.*Wrapper::member = nullptr;
    state.table.*Wrapper::member = nullptr;  // the spooler sees the gap it would see without the shim
    names.real += std::string(Wrapper::name) + " ";
  }
}

// Every member of MONITOR2, in its order.
template <typename... Wrappers>
void wrapAll(const MONITOR2& tcpmonTable, WrappedNames& names) {
  (wrap<Wrappers>(tcpmonTable, names), ...);
}

}  // namespace

void RegisterFakeInterfaces(const MONITOR2& tcpmonTable) {
  WrappedNames names;
  wrapAll<FakeEnumPorts, FakeOpenPort, FakeOpenPortEx, FakeStartDocPort, FakeWritePort, FakeReadPort,
          FakeEndDocPort, FakeClosePort, FakeAddPort, FakeAddPortEx, FakeConfigurePort, FakeDeletePort,
          FakeGetPrinterDataFromPort, FakeSetPortTimeOuts, FakeXcvOpenPort, FakeXcvDataPort, FakeXcvClosePort,
          FakeShutdown, FakeSendRecvBidiDataFromPort, FakeNotifyUsedPorts, FakeNotifyUnusedPorts, FakePowerEvent>(
      tcpmonTable, names);
  writePortLog("RegisterFakeInterfaces", names.fake);
  writePortLog("RegisterFakeInterfaces", names.real);
}

}  // namespace portshim
