// IP Helper: being told when the computer's IPv4 addresses change (one is
// added or removed on any interface).
#pragma once

#include <minwinbase.h>

// With Handle and overlapped both null: waits until the next change, then
// NO_ERROR. With an OVERLAPPED whose hEvent is an event: returns
// ERROR_IO_PENDING at once, sets the event at the next change, and stores
// the event in *Handle (not to be closed on its own). ERROR_INVALID_PARAMETER
// for any other combination; ERROR_NOT_SUPPORTED when the computer's address
// changes cannot be followed.
DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped);

// Ends a pending notification of that OVERLAPPED without setting its event;
// FALSE when none is pending (it fired already or was never asked for).
BOOL CancelIPChangeNotify(LPOVERLAPPED notifyOverlapped);
