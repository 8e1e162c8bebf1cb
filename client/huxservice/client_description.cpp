/*
 * Builds the record by reading the const service's getters and settings, one field at a time. The
 * Windows version numbers are cast to int32_t for the record; a field not assigned here stays as
 * construction leaves it.
 */
#include "client/huxservice/client_description.h"

#include "client/huxservice/chux_service.h"

namespace client {

trans::ClientDescription describeClient(const CHUXService& service) {
  trans::ClientDescription client;
  client.computerName = service.getComputerName();
  client.osMajor = static_cast<int32_t>(service.getOsMajorVersion());
  client.osMinor = static_cast<int32_t>(service.getOsMinorVersion());
  client.servicePackMajor = service.getServicePackMajor();
  client.servicePackMinor = service.getServicePackMinor();
  client.processorArchitecture = service.getProcessorArchitecture();
  client.productType = service.getProductType();
  client.localeName = service.getLocaleName();
  client.clientMode = service.settings().clientMode;
  return client;
}

}  // namespace client
