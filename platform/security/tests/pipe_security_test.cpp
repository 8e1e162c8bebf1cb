/*
 * Runs both ends of a named pipe in one process to test that the pipe's security descriptor
 * decides which clients get through, and that a server can take on its client's identity. One end
 * runs on a second thread because connecting and reading block. A byte sent and answered is the
 * proof of admission.
 */
#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <namedpipeapi.h>
#include <platform/identity.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>

#include <thread>

namespace {

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\security-test";

// A server instance whose descriptor comes from SDDL, or default security.
HANDLE serverWith(const char16_t* sddl) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &attributes.lpSecurityDescriptor, nullptr))
    return INVALID_HANDLE_VALUE;
  // Only one instance may exist, so a test case must close its server before the next one creates
  // the pipe again.
  HANDLE pipe = CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                 512, 512, 0, sddl ? &attributes : nullptr);
  if (attributes.lpSecurityDescriptor) LocalFree(attributes.lpSecurityDescriptor);
  return pipe;
}

// Connects, writes one byte and waits for the server's byte back: true when
// the exchange got through.
bool clientExchanges() {
  HANDLE client = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) return false;
  BYTE b = 7;
  DWORD n = 0;
  // Opening the pipe alone does not prove admission, since a refused client may be cut off
  // afterwards; the byte has to come back.
  const bool ok = WriteFile(client, &b, 1, &n, nullptr) && ReadFile(client, &b, 1, &n, nullptr) && n == 1;
  CloseHandle(client);
  return ok;
}

// Serves one client: reads its byte and answers it.
void serveOne(HANDLE server) {
  // A client that connects before this call makes it fail with ERROR_PIPE_CONNECTED, which counts
  // as connected.
  if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
  BYTE b = 0;
  DWORD n = 0;
  if (ReadFile(server, &b, 1, &n, nullptr)) WriteFile(server, &b, 1, &n, nullptr);
}

TEST(PipeSecurity, TheInstanceDescriptorDecidesWhichClientsGetThrough) {
  struct Case {
    const char16_t* sddl;
    bool admitted;
  };
  // The last descriptor, "D:", has an empty DACL and admits nobody, whereas no descriptor at all
  // means default security.
  for (const auto& c : {Case{nullptr, true}, Case{u"D:(A;;GRGW;;;AU)(D;;GA;;;AN)", true},
                        Case{u"D:(D;;GA;;;WD)", false}, Case{u"D:", false}}) {
    HANDLE server = serverWith(c.sddl);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // A refused client is cut off and the instance waits for the next one,
    // until closing it ends the wait.
    std::thread serving(serveOne, server);
    EXPECT_EQ(clientExchanges(), c.admitted) << (c.sddl ? std::string(c.sddl, c.sddl + 10) : "default");
    // For a refused client the close must precede the join, or the serving thread would wait
    // forever. For an admitted one it follows, so that the answer is not cut off.
    if (!c.admitted) CloseHandle(server);
    serving.join();
    if (c.admitted) CloseHandle(server);
  }
}

TEST(PipeSecurity, ImpersonatingTheClientGivesItsIdentityUntilRevert) {
  HANDLE server = serverWith(nullptr);
  std::thread client([] { clientExchanges(); });
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  ASSERT_TRUE(ImpersonateNamedPipeClient(server));
  ASSERT_TRUE(platform::threadIdentity());
  // The client belongs to the same process, so the uid is equal; what shows the impersonation is
  // that the thread has an identity of its own.
  EXPECT_EQ(platform::threadIdentity()->uid, platform::processIdentity().uid);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_FALSE(platform::threadIdentity());
  BYTE b = 0;
  DWORD n = 0;
  // The client thread is still waiting for its answer, and without it the join below would not
  // return.
  ReadFile(server, &b, 1, &n, nullptr);
  WriteFile(server, &b, 1, &n, nullptr);
  client.join();
  CloseHandle(server);
  // The handle is closed by now, so impersonation must fail with an invalid handle error.
  EXPECT_FALSE(ImpersonateNamedPipeClient(server));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
