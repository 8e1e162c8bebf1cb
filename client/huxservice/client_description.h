// This computer as the service describes it to a server: its name, Windows
// version, processor, locale and the client mode; the user fields are the
// caller's to fill.
#pragma once

#include "common/trans/records.h"

namespace client {

class CHUXService;

trans::ClientDescription describeClient(const CHUXService& service);

}  // namespace client
