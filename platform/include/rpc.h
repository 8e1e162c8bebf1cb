// The RPC run-time's headers as <rpc.h> gathers them.
#pragma once

#include <rpcdce.h>
