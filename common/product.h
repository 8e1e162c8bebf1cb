// The names under which the product appears to Windows: service, event-log
// sources and the configuration store's root key. One place, so that every
// deliverable agrees.
#pragma once

#include <windows.h>

namespace product {

// The product's own name, as file names and texts carry it.
extern const WCHAR kProductName[];  // "Velmora"

// The port of the product's own port monitor that its queues share.
extern const WCHAR kSharedPortName[];  // "Velmora"

// The service command pipe: every program of the system uses this one name.
extern const WCHAR kServicePipeName[];

// Service control manager.
extern const WCHAR kServiceName[];         // "Velmora"
extern const WCHAR kServiceDisplayName[];  // "Velmora Client"

// Event-log sources.
extern const WCHAR kServiceEventSource[];  // the service
extern const WCHAR kPortMonitorEventSource[];  // the TCP/IP port monitor shim

// The configuration store's key under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
extern const WCHAR kRegistryRoot[];  // "SOFTWARE\Velmora"

// The maker's folder in the common application-data folder.
extern const WCHAR kMakerFolder[];  // "Velmora"

}  // namespace product
