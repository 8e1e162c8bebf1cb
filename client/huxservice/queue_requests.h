// The service command pipe's queue requests: install, delete one or all
// queues, hook, unhook, migrate printers and a printer connection, update,
// inventory, automatic deletion and reinstallation. Each handler reads its request (a field that runs past
// the message drops it without reply), chooses the queues, takes the queue
// installation lock where the request needs it, calls the queue work and
// answers when the request asks for it. The user a report to the server
// names is the caller the connection identifies, never the message's text.
#pragma once

namespace client {

class CHUXService;
class PipeRequest;

void handleInstallPrinter(CHUXService& service, PipeRequest& request);     // 0
void handleDeletePrinter(CHUXService& service, PipeRequest& request);      // 2
void handleDeleteAllPrinters(CHUXService& service, PipeRequest& request);  // 3
void handleHookPrinter(CHUXService& service, PipeRequest& request);        // 4
void handleUnhookPrinter(CHUXService& service, PipeRequest& request);      // 5
void handleMigratePrinters(CHUXService& service, PipeRequest& request);    // 6
void handleMigrateConnection(CHUXService& service, PipeRequest& request);  // 7
void handleUpdatePrinter(CHUXService& service, PipeRequest& request);      // 8
void handleInventory(CHUXService& service, PipeRequest& request);          // 9
void handleAutoDelete(CHUXService& service, PipeRequest& request);         // 13
void handleReinstallPrinter(CHUXService& service, PipeRequest& request);   // 21

}  // namespace client
