// What the billing and PIN dialogs work with: the GUI thread's dispatcher,
// the boxes, the shared state with the dialog locks, and the sessions whose
// token their requests carry.
#pragma once

#include <string>

namespace velmora::client {

class GuiDispatcher;
class MessageBoxes;
class ServerSessions;
struct TrayClientState;

struct DialogServices {
  GuiDispatcher& dispatcher;
  MessageBoxes& boxes;
  TrayClientState& state;
  ServerSessions& sessions;
  // The machine's DefaultServer, whose session is the client session.
  std::u16string defaultServer;
};

}  // namespace velmora::client
