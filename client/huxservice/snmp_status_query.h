// Server command 39: the service reads a printer's page counters by SNMP,
// either once (answered on the command's own connection), or around one
// print job: the counters before the job (command 40), then, once the
// printer has printed it, the counters after and their differences
// (command 41), with progress reports (command 11) to the default server
// while it waits.
#pragma once

#include "client/huxservice/chux_service.h"
#include "common/trans/chux_comm_class.h"

namespace client {

// Runs the query of the command to its last answer.
void answerPrinterStatusQuery(CHUXService& service, trans::CHUXCommClass& command);

}  // namespace client
