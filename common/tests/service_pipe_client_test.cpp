#include "common/service_pipe_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/tests/printer_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers with constants, so expected request bytes can be written out by hand. The connection
// list starts empty and is filled by the one test that sends an inventory.
class FixedFacts : public ServiceClientFacts {
 public:
  void loggedOnUserAndDomain(std::u16string& user, std::u16string& domain) override {
    user = u"anna";
    domain = u"CORP";
  }
  std::u16string defaultPrinterName() override { return u"Default P"; }
  std::vector<PrinterConnectionInventory> printerConnections() override { return connections; }

  std::vector<PrinterConnectionInventory> connections;
};

// Builds a reply as the client expects it: one result byte, then a text with a 4-byte length in
// front and a NUL behind. "r" thus takes 1 + 4 + 4 = 9 bytes.
Bytes replyOf(uint8_t result, const std::u16string& text) {
  pipecodec::PipeWriter w;
  w.u8(result).wide(text);
  return w.take();
}

// One instance of the service pipe that serves one client: it reads the
// whole request and answers with the reply it was given, or closes without
// one when the reply is empty.
class FakeServicePipe {
 public:
  explicit FakeServicePipe(Bytes reply) : reply_(std::move(reply)) {
    // The first-instance flag makes creation fail while another instance of this name exists, so
    // two fakes cannot overlap unnoticed. The pipe exists before the constructor returns, which
    // lets a test send at once without waiting for the thread.
    pipe_ = CreateNamedPipeW(product::kServicePipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                             4096, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
    // Started in the constructor body, when all members are initialised, including request_, which
    // is declared after the thread but filled by it.
    server_ = std::thread([this] { serve(); });
  }
  ~FakeServicePipe() {
    // The thread uses the pipe until it ends, so it is joined before the handle is closed. A fake
    // that no client ever connects to would block here, so a test that creates one must also send
    // to it.
    if (server_.joinable()) server_.join();
    CloseHandle(pipe_);
  }

  // The request as the server read it, once the client is served.
  const Bytes& request() {
    // The join makes the bytes complete and ends the thread's writes to request_ before the caller
    // reads it. Call it after sending, or it waits for a client. The joinable check allows
    // repeated calls and leaves the destructor nothing to join.
    if (server_.joinable()) server_.join();
    return request_;
  }

 private:
  void serve() {
    // A client may open the pipe before this call is reached. The call then returns FALSE with
    // ERROR_PIPE_CONNECTED, which counts as connected here.
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    uint8_t buffer[1000];  // smaller than a long request: it takes several reads
    for (;;) {
      DWORD got = 0;
      const BOOL ok = ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr);
      // Appended before the outcome is checked, because a read that fails with ERROR_MORE_DATA has
      // still filled the buffer. A 2500-byte message would arrive as 1000, 1000 and 500 bytes, and
      // only the last read returns TRUE.
      request_.insert(request_.end(), buffer, buffer + got);
      if (ok || GetLastError() != ERROR_MORE_DATA) break;
    }
    if (!reply_.empty()) {
      DWORD written = 0;
      WriteFile(pipe_, reply_.data(), static_cast<DWORD>(reply_.size()), &written, nullptr);
      // Disconnecting discards whatever the client has not read yet, so the flush first waits for
      // the reply to be taken.
      FlushFileBuffers(pipe_);
    }
    DisconnectNamedPipe(pipe_);
  }

  Bytes reply_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread server_;
  Bytes request_;
};

// The outputs start with values no test expects as an answer, so a field the client leaves alone
// can be told from one it sets to zero or empty. outputs() hands out pointers into this object,
// which must outlive the call.
struct Sent {
  uint32_t result = 0xDEAD;
  std::u16string text = u"untouched", reply = u"untouched", installed = u"untouched";
  ServiceCommandOutputs outputs() { return {&result, &text, &reply, &installed}; }
};

// Sets both a UUID and a name, to show that the UUID wins: the name must not turn up in the
// request bytes.
ServiceCommandRequest installByUuid(uint8_t wait) {
  ServiceCommandRequest r;
  r.code = SERVICE_COMMAND_INSTALL_PRINTER;
  r.wait = wait;
  r.queueUuid = u"Q-1";
  r.queueName = u"ignored when a UUID is given";
  r.serverUuid = u"S-1";
  return r;
}

TEST(ServicePipeClient, InstallByUuidSendsItsFieldsAndShowsTheInstalledPrinter) {
  FakeServicePipe service(replyOf(1, u"Printer X"));
  FixedFacts facts;
  Sent sent;
  sendServiceCommand(installByUuid(1), facts, sent.outputs());
  // Code 0, the wait flag, then a 1 saying that the next text is a UUID rather than a name.
  EXPECT_EQ(service.request(), pipecodec::PipeWriter().u32(0).u8(1).u8(1).wide(u"Q-1").wide(u"S-1").take());
  EXPECT_EQ(sent.result, 1u);
  EXPECT_EQ(sent.text, u"Installation of printer with UUID Q-1 succeeded\nPrinter was installed as Printer X");
  EXPECT_EQ(sent.reply, u"Printer X");
  EXPECT_EQ(sent.installed, u"Printer X");
}

// No pipe of this name exists here, so opening it fails. The result becomes 0 and the wording
// depends on the command: the delete text puts "failed - " in front, the install text does not.
TEST(ServicePipeClient, WithoutAServiceTheResultIsZero) {
  FixedFacts facts;
  Sent install, remove;
  sendServiceCommand(installByUuid(1), facts, install.outputs());
  EXPECT_EQ(install.result, 0u);
  EXPECT_EQ(install.text, u"Pipe error - service not started?");
  ServiceCommandRequest r;
  r.code = SERVICE_COMMAND_DELETE_PRINTER;
  r.wait = 1;
  sendServiceCommand(r, facts, remove.outputs());
  EXPECT_EQ(remove.result, 0u);
  EXPECT_EQ(remove.text, u"failed - Pipe error - service not started?");

  uint8_t result = 77;
  const Bytes message = {22, 0, 0, 0, 1};
  EXPECT_FALSE(sendPipeRequest(message.data(), 5, &result, nullptr));
  // The 77 must be overwritten: a failed send sets the result to 0 as well as returning false.
  // Passing no text output is allowed.
  EXPECT_EQ(result, 0);
}

// The empty reply makes the fake disconnect without writing, so the 14 is the client's own value
// and not one from the server. With the UUID cleared, the request carries 0 and the name instead
// of 1 and the UUID.
TEST(ServicePipeClient, AServiceThatClosesWithoutAReplyGives14) {
  FakeServicePipe service({});
  FixedFacts facts;
  Sent sent;
  ServiceCommandRequest r = installByUuid(1);
  r.queueUuid.clear();
  r.queueName = u"Office";
  sendServiceCommand(r, facts, sent.outputs());
  EXPECT_EQ(service.request(), pipecodec::PipeWriter().u32(0).u8(1).u8(0).wide(u"Office").wide(u"S-1").take());
  EXPECT_EQ(sent.result, 14u);
  EXPECT_EQ(sent.text, u"Installation of printer Office failed\n - Unknown reply recieved from client service");
  // Emptied, not left as "untouched": a missing reply clears the reply text.
  EXPECT_EQ(sent.reply, u"");
}

TEST(ServicePipeClient, RepliesAreReadWholeAndTheirTextStopsAtTheBytesRead) {
  const std::u16string longText(2997, u'x');  // a reply of 1 + 4 + 5996 bytes
  Bytes cut = replyOf(1, u"ABCD");
  cut.resize(cut.size() - 6);  // "AB" and no NUL: the stated length runs past the end
  struct Case {
    const char* name;
    Bytes reply;
    uint8_t result;
    std::u16string text;
  };
  const Case cases[] = {
      {"6000-byte reply", replyOf(2, longText), 2, longText},
      {"text without its NUL", cut, 1, u"AB"},
      {"result byte only", {9}, 9, u""},
  };
  for (const Case& c : cases) {
    // Made anew for each case and destroyed at the end of the pass, which frees the pipe name for
    // the next one.
    FakeServicePipe service(c.reply);
    uint8_t result = 0;
    std::u16string text = u"untouched";
    // The wait flag has to be 1, or the client would not read the reply under test.
    const Bytes message = pipecodec::PipeWriter().u32(12).u8(1).wide(u"p").wide(u"a").take();
    EXPECT_TRUE(sendPipeRequest(message.data(), static_cast<DWORD>(message.size()), &result, &text)) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

// The client finds the wait flag in the raw bytes. It normally follows the 4-byte code, at index
// 4, but code 16 has three other bytes there and carries it at index 7. The last two cases differ
// just in which of these positions holds the 1.
TEST(ServicePipeClient, TheWaitFlagDecidesWhetherAReplyIsRead) {
  struct Case {
    const char* name;
    Bytes message;
    bool reads;
  };
  const Case cases[] = {
      {"wait 0", {3, 0, 0, 0, 0}, false},
      {"wait 1", {3, 0, 0, 0, 1}, true},
      {"cleanup: wait at byte 7", {16, 0, 0, 0, 0, 0, 0, 1}, true},
      {"cleanup: byte 4 is a flag", {16, 0, 0, 0, 1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    FakeServicePipe service(replyOf(1, u"r"));
    uint8_t result = 0xEE;
    std::u16string text = u"untouched";
    // True means the request was delivered, even where no reply is read. In those cases result and
    // text keep their starting values, although the fake still writes a reply.
    EXPECT_TRUE(sendPipeRequest(c.message.data(), static_cast<DWORD>(c.message.size()), &result, &text)) << c.name;
    EXPECT_EQ(service.request(), c.message) << c.name;
    EXPECT_EQ(result, c.reads ? 1 : 0xEE) << c.name;
    EXPECT_EQ(text, c.reads ? u"r" : u"untouched") << c.name;
  }
  // A delivered request without a wanted reply still reports 0.
  FakeServicePipe service(replyOf(1, u""));
  FixedFacts facts;
  Sent sent;
  sendServiceCommand(installByUuid(0), facts, sent.outputs());
  EXPECT_EQ(service.request()[4], 0);
  // sendServiceCommand replaces the 0xDEAD with 0 here, while sendPipeRequest alone left its
  // result untouched in the cases above.
  EXPECT_EQ(sent.result, 0u);
  EXPECT_EQ(sent.text, u"Pipe error - service not started?");
}

TEST(ServicePipeClient, AllInstancesBusyGivesUpWhenTheWaitEnds) {
  // The limit of one instance is what makes the pipe busy: the first open below takes it, so the
  // client finds none free. No server thread is needed, as a new instance can be opened before
  // anyone calls ConnectNamedPipe.
  HANDLE pipe = CreateNamedPipeW(product::kServicePipeName, PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  HANDLE first = CreateFileW(product::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  uint8_t result = 77;
  const Bytes message = {3, 0, 0, 0, 1};
  // The last argument bounds the wait for a free instance. It is kept short because the full wait
  // is spent here.
  EXPECT_FALSE(sendPipeRequest(message.data(), 5, &result, nullptr, 10));
  EXPECT_EQ(result, 0);
  CloseHandle(first);
  CloseHandle(pipe);
}

TEST(ServicePipeClient, RequestBodies) {
  using W = pipecodec::PipeWriter;
  FixedFacts facts;
  // The two connections cover both sources of the address. This one has an IP address, which is
  // sent as address and as resolved address; its host name is ignored.
  PrinterConnectionInventory byIp{u"\\\\srv\\P1", u"P1", u"srv", u"Drv", u"Hall", u"c", u"mon", u"IP_10.1.1.5",
                                  u"10.1.1.5",    u"host.invalid", u"lp", u"public", 9100, 3};
  PrinterConnectionInventory byHost = byIp;
  byHost.printerName = u"\\\\srv\\P2";
  byHost.ipAddress.clear();
  byHost.hostName = u"no-such-host.invalid";
  byHost.portNumber = 515;
  byHost.snmpIndex = 7;
  facts.connections = {byIp, byHost};
  auto entry = [](W& w, const PrinterConnectionInventory& p, const std::u16string& address,
                  const std::u16string& resolved) {
    for (const auto* t : {&p.printerName, &p.shareName, &p.serverName, &p.driverName, &p.location, &p.comment,
                          &p.portMonitor, &p.portName})
      w.wide(*t);
    w.wide(address).wide(resolved).wide(p.lprQueueName).wide(p.snmpCommunity).u16(p.portNumber).u8(p.snmpIndex);
  };
  W inventory;
  // After the user and domain comes the number of connections as 4 bytes, then the entries in the
  // order the facts list them.
  inventory.u32(9).u8(1).wide(u"anna").wide(u"CORP").u32(2);
  entry(inventory, byIp, u"10.1.1.5", u"10.1.1.5");
  entry(inventory, byHost, u"no-such-host.invalid", u"0.0.0.0");

  // Comes with the request itself, not from the facts, so both addresses are sent as given and
  // nothing is looked up.
  PrinterConnectionFields connection{u"\\\\srv\\P1", u"P1", u"srv", u"Drv", u"Hall", u"c", u"mon", u"port",
                                     u"10.1.1.5", u"10.1.1.5", u"lp", u"public", 9100, 3};
  W migrateOne;
  migrateOne.u32(7).u8(1).wide(u"anna").wide(u"CORP").wide(u"Default P");
  for (const auto* t : {&connection.printerName, &connection.shareName, &connection.serverName,
                        &connection.driverName, &connection.location, &connection.comment, &connection.portMonitor,
                        &connection.portName, &connection.address, &connection.resolvedAddress,
                        &connection.lprQueueName, &connection.snmpCommunity})
    migrateOne.wide(*t);
  migrateOne.u16(9100).u8(3);

  struct Case {
    const char* name;
    ServiceCommandRequest request;
    Bytes expected;
  };
  // Sets wait before running fill, so a case names just the fields it is about.
  auto req = [](uint32_t code, auto fill) {
    ServiceCommandRequest r;
    r.code = code;
    r.wait = 1;
    fill(r);
    return r;
  };
  // The expected bytes fix the field order per command. Note that delete by UUID drops the printer
  // name it was also given, and that cleanup puts the wait flag last, where the other commands
  // have it right after the code.
  const Case cases[] = {
      {"delete by UUID", req(2, [](auto& r) { r.queueUuid = u"Q"; r.printerName = u"P"; r.keep = 1; }),
       W().u32(2).u8(1).u8(1).wide(u"Q").wide(u"anna").wide(u"CORP").u8(1).take()},
      {"delete by name", req(2, [](auto& r) { r.printerName = u"P"; }),
       W().u32(2).u8(1).u8(0).wide(u"P").wide(u"anna").wide(u"CORP").u8(0).take()},
      {"delete all", req(3, [](auto&) {}), W().u32(3).u8(1).wide(u"anna").wide(u"CORP").take()},
      {"hook", req(4, [](auto& r) { r.printerName = u"P"; r.allLocal = 1; r.automatic = 1; }),
       W().u32(4).u8(1).wide(u"P").u8(1).wide(u"anna").wide(u"CORP").u8(1).take()},
      {"unhook", req(5, [](auto& r) { r.printerName = u"P"; r.all = 1; }),
       W().u32(5).u8(1).wide(u"P").u8(1).wide(u"anna").wide(u"CORP").take()},
      {"migrate", req(6, [](auto& r) { r.includeNetworkPrinters = 1; }),
       W().u32(6).u8(1).u8(1).u8(0).wide(u"anna").wide(u"CORP").wide(u"Default P").take()},
      {"migrate one connection", req(7, [&](auto& r) { r.connection = connection; }), migrateOne.take()},
      {"update", req(8, [](auto& r) { r.printerName = u"P"; r.all = 1; }),
       W().u32(8).u8(1).wide(u"P").u8(1).u8(0).take()},
      {"inventory", req(9, [](auto&) {}), inventory.take()},
      {"exec", req(12, [](auto& r) { r.program = u"a.exe"; r.arguments = u"-x"; }),
       W().u32(12).u8(1).wide(u"a.exe").wide(u"-x").take()},
      {"auto delete", req(13, [](auto& r) { r.days = 30; }), W().u32(13).u8(1).u32(30).take()},
      {"cleanup", req(16, [](auto& r) { r.clearQueues = 1; r.removePackages = 1; }),
       W().u32(16).u8(1).u8(0).u8(1).u8(1).take()},
      {"replace server UUIDs", req(24, [](auto& r) { r.queueUuid = u"a=b;c=d"; }),
       W().u32(24).u8(1).wide(u"a=b;c=d").take()},
  };
  for (const Case& c : cases) {
    const auto built = buildServiceCommand(c.request, facts);
    ASSERT_TRUE(built) << c.name;
    EXPECT_EQ(*built, c.expected) << c.name;
  }
  // Codes for which no request is built. The outputs must stay untouched, which also shows that
  // nothing was sent: with no service running, an attempt would have set the result to 0.
  for (uint32_t code : {1u, 10u, 11u, 14u, 15u, 17u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    EXPECT_FALSE(buildServiceCommand(req(code, [](auto&) {}), facts)) << code;
    Sent sent;
    sendServiceCommand(req(code, [](auto&) {}), facts, sent.outputs());
    EXPECT_EQ(sent.result, 0xDEADu) << code;
    EXPECT_EQ(sent.text, u"untouched") << code;
  }
}

TEST(ServicePipeClient, ResultTexts) {
  auto req = [](uint32_t code, auto fill) {
    ServiceCommandRequest r;
    r.code = code;
    fill(r);
    return r;
  };
  auto none = [](auto&) {};
  struct Case {
    ServiceCommandRequest request;
    uint32_t result;
    const char16_t* reply;
    const char16_t* text;
  };
  // The same result reads differently by command: 2 means nothing to delete for code 13, but a
  // plain failure for code 8. The reply text matters for installs: on success it is the installed
  // name, and after a failed install by UUID it names the printer, with the UUID on its own line.
  // When both flags are set for an update, "all" wins over "all local".
  const Case cases[] = {
      {req(0, [](auto& r) { r.queueName = u"Office"; }), 1, u"Office (2)",
       u"Installation of printer with name Office succeeded\nPrinter was installed as Office (2)"},
      {req(0, [](auto& r) { r.queueUuid = u"Q"; }), 11, u"Office",
       u"Installation of printer Office failed\n(UUID: Q)\n - Server reported: No driver deployed for the client OS"},
      {req(0, [](auto& r) { r.queueName = u"Office"; }), 17, u"",
       u"Installation of printer Office failed\n - Installation failed, client configuration error. Incorrect "
       u"serverUUID configured."},
      {req(2, [](auto& r) { r.queueUuid = u"Q"; r.keep = 1; }), 4, u"",
       u"Disable of auto delete of printer with UUID Q failed - Unable to contact server"},
      {req(2, [](auto& r) { r.printerName = u"P"; }), 1, u"", u"Deletion of printer P succeeded"},
      {req(3, none), 4, u"", u"Delete all failed\nUnable to contact server"},
      {req(13, none), 2, u"", u"Auto delete found no printers that should be deleted"},
      {req(4, [](auto& r) { r.allLocal = 1; }), 1, u"", u"Hook all local succeeded"},
      {req(4, [](auto& r) { r.allLocal = 1; }), 8, u"", u"Hook all failed - queue was already hooked"},
      {req(4, none), 5, u"", u"Hook failed - Server replied UNAUTHORIZED"},
      {req(5, [](auto& r) { r.all = 1; }), 99, u"", u"Unhook all failed - Unknown reply recieved from client service"},
      {req(8, [](auto& r) { r.all = 1; }), 2, u"", u"Update failed"},
      {req(8, [](auto& r) { r.allLocal = 1; }), 1, u"", u"Update all local succeeded"},
      {req(8, [](auto& r) { r.all = 1; r.allLocal = 1; }), 13, u"", u"Update all failed - no such queue on server"},
      {req(6, none), 12, u"", u"Migration disabled on server (for this workstation)"},
      {req(7, none), 14, u"", u"Migrate failed\nUnknown reply recieved from client service"},
      {req(9, none), 99, u"", u"Inventory failed\nUnknown reply recieved from client service"},
      {req(12, none), 3, u"", u"Exec - Unknown reply recieved from client service"},
      {req(16, none), 1, u"", u"Cleanup succeeded"},
      {req(24, none), 2, u"",
       u"Replace serveruuid did not replace serverUUIDs on any printer queues. This may not be an error."},
      {req(24, none), 0, u"", u"Pipe error - service not started?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceCommandResultText(c.request, c.result, c.reply), c.text)
        << "code " << c.request.code << " result " << c.result;
  }
}

TEST(ServicePipeClient, ReadyMadeRequests) {
  using W = pipecodec::PipeWriter;
  Bytes sync;
  ASSERT_TRUE(buildRedundancySyncRequest(0, sync));
  EXPECT_EQ(sync, (Bytes{22, 0, 0, 0, 0}));

  Bytes remove;
  ASSERT_TRUE(buildReinstallDeleteRequest(1, u"Q", remove));
  // The layout of an ordinary delete by UUID, with fixed texts where the user and domain would
  // stand and keep set to 0.
  EXPECT_EQ(remove, W().u32(2).u8(1).u8(1).wide(u"Q").wide(u"Velmora ReinstallPrinters feature").wide(u"Velmora")
                        .u8(0).take());

  const ReinstallQueueRequest fields{1, u"Q-1", u"Office", u"10.1.1.5", u"lp", u"Laser 9", 515, 1};
  Bytes reinstall;
  ASSERT_TRUE(buildReinstallQueueRequest(fields, reinstall));
  // The fixed part is 4 for the code, 1 for wait, 5 times 6 for the length and NUL of each text,
  // and 8 for port and followPrint: 43. The 26 characters add 52, giving 95 bytes.
  EXPECT_EQ(reinstall.size(), 43u + 2 * (3 + 6 + 8 + 2 + 7));
  ReinstallQueueRequest parsed;
  ASSERT_TRUE(parseReinstallQueueRequest(reinstall.data(), reinstall.size(), parsed));
  EXPECT_EQ(parsed.wait, 1);
  EXPECT_EQ(parsed.queueUuid, u"Q-1");
  EXPECT_EQ(parsed.printerName, u"Office");
  EXPECT_EQ(parsed.printerAddress, u"10.1.1.5");
  EXPECT_EQ(parsed.lprQueueName, u"lp");
  EXPECT_EQ(parsed.modelName, u"Laser 9");
  EXPECT_EQ(parsed.port, 515u);
  EXPECT_EQ(parsed.followPrint, 1u);
  // Cuts the message at every length from 0 to one byte short. Each must be refused, so a field is
  // never accepted half read.
  for (size_t cut = 0; cut < reinstall.size(); ++cut)
    EXPECT_FALSE(parseReinstallQueueRequest(reinstall.data(), cut, parsed)) << cut;
  // A complete message with another command code is refused too.
  EXPECT_FALSE(parseReinstallQueueRequest(remove.data(), remove.size(), parsed));
}

// The facts the client fills in itself come from this computer: the user
// the thread acts for, that user's default printer and printer connections.
class LoggedOnUser : public printertest::SpoolerTest {};

TEST_F(LoggedOnUser, TheClientsOwnFactsAreTheUsersAsTheComputerReportsThem) {
  // The printer has to exist before it can be made the default, and both must be done before the
  // facts are asked for.
  printertest::addPrinter(u"Desk Laser");
  ASSERT_TRUE(setDefaultPrinterName(u"Desk Laser"));
  LoggedOnUserFacts facts;
  std::u16string user, domain;
  facts.loggedOnUserAndDomain(user, domain);
  EXPECT_EQ(user, u"SYSTEM");  // the test runs as root, the local system account
  EXPECT_EQ(domain, u"NT AUTHORITY");
  EXPECT_EQ(facts.defaultPrinterName(), u"Desk Laser");
  EXPECT_TRUE(facts.printerConnections().empty());  // a local printer is no connection

  // A migrate request carries them.
  FakeServicePipe service(replyOf(1, u""));
  ServiceCommandRequest request;
  request.code = 6;
  request.wait = 1;
  uint32_t result = 0;
  std::u16string text, reply, installed;
  sendServiceCommand(request, facts, {&result, &text, &reply, &installed});
  pipecodec::PipeWriter expected;
  // The two zeros after the wait flag include the network-printer choice, left at its default. The
  // three texts are the values checked above, now read by the client while it builds the request.
  expected.u32(6).u8(1).u8(0).u8(0).wide(u"SYSTEM").wide(u"NT AUTHORITY").wide(u"Desk Laser");
  EXPECT_EQ(service.request(), expected.take());
  EXPECT_EQ(text, u"Migrate succeeded");
}

}  // namespace
