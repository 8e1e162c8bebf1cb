// Whether WSAStartup has been called more often than WSACleanup: every
// Winsock call but WSAStartup needs it.
#pragma once

namespace platform::winsock {

bool winsockStarted();

}  // namespace platform::winsock
