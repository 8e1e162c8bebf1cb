// Kerberos sign-ins per second against a KDC on loopback: a ticket by
// password (AS exchange into the client's own cache), and a service request
// with a ticket already cached (TGS exchange and AP_REQ) checked by the
// service side.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "common/Kerberos/kerberos_client.h"
#include "common/Kerberos/kerberos_server.h"
#include "peers/kdc/test_kdc.h"

#include <memory>

namespace {

constexpr const char* kPassword = "bench-password-1";

testpeers::TestKdc& kdc() {
  static testpeers::TestKdc* const instance = [] {
    auto* made = new testpeers::TestKdc;
    made->addUser("alice", kPassword);
    made->addService("velmora", testpeers::localHostName());
    return made;
  }();
  return *instance;
}

void TicketByPassword(benchmark::State& state) {
  kdc();
  KerberosClient client("velmora");
  client.init();
  for (auto _ : state) {
    if (!client.authenticate("alice", kPassword)) state.SkipWithError("rejected");
  }
  state.SetItemsProcessed(state.iterations());
}

void ServiceRequestAccepted(benchmark::State& state) {
  std::unique_ptr<IKerberosServer> server(KerberosServerFactory());
  server->setup("velmora", kdc().keytab().c_str());
  server->init();
  KerberosClient client("velmora");
  client.init();
  if (!client.authenticate("alice", kPassword)) state.SkipWithError("rejected");
  const std::string host = testpeers::localHostName();
  for (auto _ : state) {
    KerberosAuthContext authContext;
    const KerberosMessage request = client.createServiceRequest(host.c_str(), authContext);
    KerberosMessage reply;
    KerberosCallerInfo caller;
    server->checkClientRequest(request, reply, caller);
    client.checkServiceReply(reply, authContext);
    client.freeKerberosAuthContext(authContext);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(TicketByPassword)->UseRealTime();
BENCHMARK(ServiceRequestAccepted)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv, [] { delete &kdc(); }); }
