// The handlers of the server commands besides the release and the deletion
// of a held job: queue requests, hand-over of held jobs to release points,
// server messages, page information, printer status, the client's status,
// ticket time estimates and the print divert. Each runs one command on the
// command object of its accepted connection, answers it as its protocol
// says, and closes the connection; none throws.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trans {
class CHUXCommClass;
}

namespace client {

class CHUXService;

// The configured server (its key name under Servers) whose "ip", resolved,
// is the address in the text; none when no server has it or the text is no
// address. Servers are tried in the order of the list; `onResolveFailure`
// hears of each ip that does not resolve (the ip text, and the failure's
// text when it has one) before the next server is tried.
using ResolveFailure = std::function<void(const std::u16string& ip, const std::string& why)>;
std::optional<std::u16string> configuredServerWithAddress(const CHUXService& service, const std::string& address,
                                                          const ResolveFailure& onResolveFailure = {});

void handleQueueRequest(CHUXService& service, trans::CHUXCommClass& command);          // 18
void handleHandOverRequest(CHUXService& service, trans::CHUXCommClass& command);       // 23
void handleHandOverTicket(CHUXService& service, trans::CHUXCommClass& command);        // 24
void handleClientMessageRequest(CHUXService& service, trans::CHUXCommClass& command);  // 26
void handleJobPageInfoRequest(CHUXService& service, trans::CHUXCommClass& command);    // 34
void handlePrinterStatusQuery(CHUXService& service, trans::CHUXCommClass& command);    // 39
void handleClientStatus(CHUXService& service, trans::CHUXCommClass& command);          // 43
void handleTicketTimeEstimate(CHUXService& service, trans::CHUXCommClass& command);    // 45
void handlePrintDivert(CHUXService& service, trans::CHUXCommClass& command);           // 54

}  // namespace client
