#include "common/product.h"

namespace product {

const WCHAR kServiceName[] = u"Velmora";
const WCHAR kServiceDisplayName[] = u"Velmora Client";
const WCHAR kServiceEventSource[] = u"VelmoraClientService";
const WCHAR kPortMonitorEventSource[] = u"VelmoraPortMonitor";
const WCHAR kRegistryRoot[] = u"SOFTWARE\\Velmora";
const WCHAR kMakerFolder[] = u"Velmora";

}  // namespace product
