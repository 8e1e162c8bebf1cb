// The service manager API of every process: calls to services.exe.
#include <errhandlingapi.h>
#include <platform/text.h>
#include <platform/service_protocol.h>
#include <winerror.h>
#include <winsvc.h>

#include <mutex>
#include <set>

namespace {

using platform::WireReader;
using platform::WireWriter;
using platform::services::call;

// What an SC_HANDLE stands for: the manager, or one service by name, with
// the access it was opened with.
struct ScObject {
  // Checked by objectOf on each use, so a service handle passed where a manager is wanted fails
  // instead of being misread.
  bool isService = false;
  // Empty for the manager. OpenServiceW stores the name the server sends back, CreateServiceW the
  // one its caller gave.
  std::u16string name;
  // Already passed through expand, so hasAccess can compare plain bits.
  DWORD access = 0;
};

// Guards the set. The objects' own fields are filled in before newHandle publishes them and are
// not changed afterwards.
std::mutex g_handlesMutex;
// A handle is the address of its object, so a value must be found in this set before it is
// followed. Handles mean something only inside the process that opened them.
std::set<ScObject*> g_handles;

// Moves the object to the heap, where it stays until CloseServiceHandle takes it out of the set
// and deletes it.
SC_HANDLE newHandle(ScObject object) {
  auto* p = new ScObject(std::move(object));
  std::lock_guard lock(g_handlesMutex);
  g_handles.insert(p);
  return reinterpret_cast<SC_HANDLE>(p);
}

// The object behind a handle of the wanted kind, or null with
// ERROR_INVALID_HANDLE.
ScObject* objectOf(SC_HANDLE handle, bool service) {
  std::lock_guard lock(g_handlesMutex);
  auto* p = reinterpret_cast<ScObject*>(handle);
  // Membership comes first: the short circuit keeps an unknown or closed handle from being
  // dereferenced for its kind.
  if (!g_handles.count(p) || p->isService != service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

// Needs each bit of the right, not just one of them. The check is local, so a handle opened with
// too little access fails before a request is sent.
bool hasAccess(const ScObject* object, DWORD right) {
  if ((object->access & right) == right) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// GENERIC_ALL replaces the whole mask with the full set for that kind of object; without that bit
// the mask passes unchanged.
DWORD expand(DWORD access, DWORD all) { return (access & 0x10000000 /* GENERIC_ALL */) ? all : access; }

// Copies the server's error into the last error on success as well as on failure, so it should be
// the last step that touches it.
BOOL finish(const platform::services::Reply& reply) {
  SetLastError(reply.error);
  return reply.ok ? TRUE : FALSE;
}

}  // namespace

// A null or empty machine name means this machine, and a null database name means the active one;
// a given database name must match exactly, including case.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if (machineName && *machineName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);  // remote managers are not served
    return nullptr;
  }
  if (databaseName && std::u16string(databaseName) != SERVICES_ACTIVE_DATABASEW) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Connect access is added even when not asked for, so each manager handle carries it.
  const DWORD access = expand(desiredAccess, SC_MANAGER_ALL_ACCESS) | SC_MANAGER_CONNECT;
  WireWriter request;
  // Operation 0 is the one Manager::handle passes to openManager. The server only judges the
  // access and keeps no handle, so the object made below exists on this side alone.
  request.u32(0).u32(access);
  if (!finish(call(request))) return nullptr;
  return newHandle({false, u"", access});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR /*loadOrderGroup*/, LPDWORD tagId, LPCWSTR /*dependencies*/,
                         LPCWSTR /*serviceStartName*/, LPCWSTR /*password*/) {
  auto* m = objectOf(manager, false);
  if (!m || !hasAccess(m, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  // No tag is ever produced, so a caller that asks for one is refused rather than left with an
  // unset value.
  if (!serviceName || !binaryPathName || tagId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WireWriter request;
  // The fields must go out in the order Manager::createService reads them, as the request carries
  // no field names.
  request.u32(platform::services::kOpCreateService)
      .text(serviceName)
      .text(platform::textOrEmpty(displayName))
      .u32(serviceType)
      .u32(startType)
      .u32(errorControl)
      .text(binaryPathName);
  if (!finish(call(request))) return nullptr;
  return newHandle({true, serviceName, expand(desiredAccess, SERVICE_ALL_ACCESS)});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  // No access check is needed here, because OpenSCManagerW puts connect access on each manager
  // handle.
  if (!objectOf(manager, false)) return nullptr;
  if (!serviceName) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  const DWORD access = expand(desiredAccess, SERVICE_ALL_ACCESS);
  WireWriter request;
  request.u32(platform::services::kOpOpenService).text(serviceName).u32(access);
  auto reply = call(request);
  if (!finish(reply)) return nullptr;
  WireReader r(reply.payload);
  // Keeps the name as the service record spells it, which may differ in case from the one asked
  // for.
  return newHandle({true, r.text(), access});
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(g_handlesMutex);
  auto* p = reinterpret_cast<ScObject*>(handle);
  // Erasing doubles as the validity check: a second close of the same handle finds nothing and
  // fails instead of deleting twice. No request is sent, so a running service is not affected.
  if (!g_handles.erase(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete p;
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  auto* s = objectOf(service, true);
  if (!s || !hasAccess(s, 0x00010000 /* DELETE */)) return FALSE;
  WireWriter request;
  // The server may only mark a running service for deletion. The handle stays open either way and
  // still has to be closed.
  request.u32(platform::services::kOpDeleteService).text(s->name);
  return finish(call(request));
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR /*loadOrderGroup*/, LPDWORD /*tagId*/,
                          LPCWSTR /*dependencies*/, LPCWSTR /*serviceStartName*/, LPCWSTR /*password*/,
                          LPCWSTR displayName) {
  auto* s = objectOf(service, true);
  if (!s || !hasAccess(s, SERVICE_CHANGE_CONFIG)) return FALSE;
  WireWriter request;
  // SERVICE_NO_CHANGE values and null texts are sent as they are; the server decides per field
  // what to keep.
  request.u32(platform::services::kOpChangeConfig)
      .text(s->name)
      .u32(serviceType)
      .u32(startType)
      .u32(errorControl)
      .optionalText(binaryPathName)
      .optionalText(displayName);
  return finish(call(request));
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  auto* s = objectOf(service, true);
  if (!s || !hasAccess(s, SERVICE_CHANGE_CONFIG)) return FALSE;
  WireWriter request;
  // Both levels share one operation, and the level tells the server how to read what follows.
  // Nothing is sent before the final call, so the early returns below simply drop the request.
  request.u32(platform::services::kOpSetFailureActions).text(s->name).u32(infoLevel);
  if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
    auto* d = static_cast<SERVICE_DESCRIPTIONW*>(info);
    request.text(d && d->lpDescription ? d->lpDescription : u"");
  } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
    auto* f = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    // A count of zero with a null list is valid and stores an empty list of actions.
    if (!f || (f->cActions && !f->lpsaActions)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    request.u32(f->dwResetPeriod).u32(f->cActions);
    // Two actions go out as reset period, 2, type, delay, type, delay.
    for (DWORD i = 0; i < f->cActions; ++i) request.u32(f->lpsaActions[i].Type).u32(f->lpsaActions[i].Delay);
  } else {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return finish(call(request));
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  auto* s = objectOf(service, true);
  if (!s || !hasAccess(s, SERVICE_START)) return FALSE;
  WireWriter request;
  // The count must equal the number of texts that follow, so a null argv sends 0 whatever argc
  // says, and a null entry is still sent as an empty text.
  request.u32(platform::services::kOpStartService).text(s->name).u32(argv ? argc : 0);
  for (DWORD i = 0; argv && i < argc; ++i) request.text(platform::textOrEmpty(argv[i]));
  return finish(call(request));
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto* s = objectOf(service, true);
  if (!s) return FALSE;
  // Controls other than stop and interrogate need the pause and continue right.
  const DWORD right = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                      : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                               : SERVICE_PAUSE_CONTINUE;
  if (!hasAccess(s, right)) return FALSE;
  WireWriter request;
  request.u32(platform::services::kOpControlService).text(s->name).u32(control);
  auto reply = call(request);
  // Runs before success is known, because the server also attaches the status when a service is
  // not active or cannot take the control. Replies too short for the seven numbers, such as a
  // timeout, leave the caller's status untouched.
  if (status && reply.payload.size() >= sizeof(SERVICE_STATUS)) {
    WireReader r(reply.payload);
    *status = platform::services::readStatus(r);
  }
  return finish(reply);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  auto* s = objectOf(service, true);
  if (!s || !hasAccess(s, SERVICE_QUERY_STATUS)) return FALSE;
  // Tested before the request, since a successful reply is written through this pointer without
  // another check.
  if (!status) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  WireWriter request;
  request.u32(platform::services::kOpQueryStatus).text(s->name);
  auto reply = call(request);
  if (reply.ok) {
    WireReader r(reply.payload);
    *status = platform::services::readStatus(r);
  }
  return finish(reply);
}
