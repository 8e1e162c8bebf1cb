// The owner of an open INF file (SetupOpenInfFileW), for the driver
// installer and the model catalogue.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include "common/scoped_handle.h"

struct InfHandleTraits {
  using Handle = HINF;
  static Handle null() { return INVALID_HANDLE_VALUE; }
  static bool isValid(Handle inf) { return inf != nullptr && inf != INVALID_HANDLE_VALUE; }
  // SetupCloseInfFile reports nothing.
  static bool close(Handle inf) {
    SetupCloseInfFile(inf);
    return true;
  }
};
using ScopedInf = ScopedGenericHandle<InfHandleTraits>;
