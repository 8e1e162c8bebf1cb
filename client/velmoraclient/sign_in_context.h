// What a sign-in asked for by a server message works with: the server that
// asked (one command object for the whole message list), the client session
// whose token the answer carries, the boxes, and the signed-in flag that an
// accepted sign-in sets.
#pragma once

#include <cstdint>

namespace trans {
class CHUXCommClass;
}

namespace velmora::client {

class IServerMessageDisplay;
class ServerSessions;
struct TrayClientState;

struct SignInContext {
  trans::CHUXCommClass& server;
  ServerSessions& sessions;
  IServerMessageDisplay& display;
  TrayClientState& state;
  uint32_t osMajor = 0;
  uint32_t osMinor = 0;
};

}  // namespace velmora::client
