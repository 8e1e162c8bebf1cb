/*
 * Defines the shared name constants; including the header first gives these const arrays external
 * linkage, which they would otherwise lack, so other source files can link to them.
 */
#include "common/product.h"

namespace product {

const WCHAR kProductName[] = u"Velmora";
const WCHAR kSharedPortName[] = u"Velmora";
const WCHAR kServicePipeName[] = u"\\\\.\\pipe\\Velmora9593F674-2B93-4aa2-A302-EB33E905188A";

const WCHAR kServiceName[] = u"Velmora";
const WCHAR kServiceDisplayName[] = u"Velmora Client";
const WCHAR kServiceEventSource[] = u"VelmoraClientService";
const WCHAR kPortMonitorEventSource[] = u"VelmoraPortMonitor";
const WCHAR kRegistryRoot[] = u"SOFTWARE\\Velmora";
const WCHAR kMakerFolder[] = u"Velmora";

}  // namespace product
