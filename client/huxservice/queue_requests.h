// The service command pipe's queue requests: install, delete one or all
// queues, hook, unhook, migrate printers and a printer connection, update,
// inventory, automatic deletion and reinstallation. Each handler reads its request (a field that runs past
// the message drops it without reply), chooses the queues, takes the queue
// installation lock where the request needs it, calls the queue work and
// answers when the request asks for it. The user a report to the server
// names is the caller the connection identifies, never the message's text.
#pragma once

namespace client {

class PipeRequest;

void handleInstallPrinter(PipeRequest& request);     // 0
void handleDeletePrinter(PipeRequest& request);      // 2
void handleDeleteAllPrinters(PipeRequest& request);  // 3
void handleHookPrinter(PipeRequest& request);        // 4
void handleUnhookPrinter(PipeRequest& request);      // 5
void handleMigratePrinters(PipeRequest& request);    // 6
void handleMigrateConnection(PipeRequest& request);  // 7
void handleUpdatePrinter(PipeRequest& request);      // 8
void handleInventory(PipeRequest& request);          // 9
void handleAutoDelete(PipeRequest& request);         // 13
void handleReinstallPrinter(PipeRequest& request);   // 21

}  // namespace client
