// The service's listening side towards the servers: the client-port, raw
// and hand-off listeners, and the worker that serves the one command each
// accepted connection carries.
#pragma once

#include <windows.h>

#include <string>

namespace client {

class CHUXService;

// Listener threads, each given a std::shared_ptr<ThreadParameters>* that it
// takes over. They never end on their own: after the shutdown flag they
// park.
DWORD WINAPI threadClientListenSocket(LPVOID parameter);
DWORD WINAPI threadClientListenSocketRAW(LPVOID parameter);
DWORD WINAPI threadClientListenSocketHandoffOnly(LPVOID parameter);

// True when the peer may send server commands: its address is that of a
// configured server (each key's "ip" under Servers, resolved), or the
// AcceptServerCommandsFromAnyAddress setting is 1.
bool isAcceptedCommandSender(const CHUXService& service, const std::string& peerAddress);

}  // namespace client
