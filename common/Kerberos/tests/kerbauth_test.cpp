// kerbauth against a real KDC on loopback: a realm with alice, bob and the
// service velmora/<this host> in a keytab. The server host is named
// "Velmora-Server" and its canonical name comes back in upper case from the
// machine's hosts file, so the service principal must be the lower-cased
// canonical name.
#include "common/Kerberos/kerberos_client.h"
#include "common/Kerberos/kerberos_server.h"

#include "peers/kdc/test_kdc.h"

#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <shlobj.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr const char* kService = "velmora";
constexpr const char* kServerHost = "Velmora-Server";
constexpr const char* kAlicePassword = "alice-password-1";

std::string upperCase(std::string text) {
  // toupper is undefined for negative values other than EOF, and a plain char can be negative,
  // hence the inner cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The host path of the client's own cache file in the user's folder.
std::filesystem::path ownCacheFile(const char* name = "kbc") {
  WCHAR appData[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
  // The client knows its folder by a Windows path; hostPath turns it into one that stat and
  // std::filesystem can use.
  return *platform::hostPath(std::u16string(appData) + u"\\Velmora\\Kerberos\\") / name;
}

// What the test itself reads of a cache, through the Kerberos library.
class CacheReader {
 public:
  CacheReader() { EXPECT_EQ(krb5_init_context(&context_), 0); }
  ~CacheReader() { krb5_free_context(context_); }

  // The cache's principal, empty when it has none.
  std::string principal(const std::string& cacheName) {
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    std::string text;
    // Resolving a name only makes a handle and does not require the cache to exist. For a missing
    // cache it is krb5_cc_get_principal that fails, and the text stays empty.
    if (krb5_cc_resolve(context_, cacheName.c_str(), &cache) != 0) return text;
    if (krb5_cc_get_principal(context_, cache, &principal) == 0) {
      char* name = nullptr;
      krb5_unparse_name(context_, principal, &name);
      text = name;
      krb5_free_unparsed_name(context_, name);
      krb5_free_principal(context_, principal);
    }
    krb5_cc_close(context_, cache);
    return text;
  }

  // Gets a ticket-granting ticket as kinit does and stores it in the cache;
  // with `notInitial` its initial flag is cleared, as a logon cache may keep
  // a ticket-granting ticket it got by other means.
  // Forgets a memory cache: memory caches last as long as the process.
  void destroy(const std::string& cacheName) {
    krb5_ccache cache = nullptr;
    // krb5_cc_destroy frees the handle along with the cache, so no krb5_cc_close may follow.
    if (krb5_cc_resolve(context_, cacheName.c_str(), &cache) == 0) krb5_cc_destroy(context_, cache);
  }

  // `serverName`, when given, replaces the ticket's server principal.
  void storeTicket(const std::string& cacheName, const char* user, const char* password, bool notInitial,
                   const char* serverName = nullptr) {
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(context_, user, &principal), 0);
    krb5_creds creds{};
    ASSERT_EQ(krb5_get_init_creds_password(context_, &creds, principal, password, nullptr, nullptr, 0, nullptr,
                                           nullptr),
              0);
    // This changes only the flags recorded beside the ticket. The ticket itself is encrypted and
    // stays as the KDC issued it, so it still works for service requests.
    if (notInitial) creds.ticket_flags &= ~TKT_FLG_INITIAL;
    // As with the flag, only the cache's record is renamed, not the ticket. The creds own their
    // server principal: the old one is freed here, and the new one by krb5_free_cred_contents at
    // the end.
    if (serverName) {
      krb5_free_principal(context_, creds.server);
      ASSERT_EQ(krb5_parse_name(context_, serverName, &creds.server), 0);
    }
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context_, cacheName.c_str(), &cache), 0);
    // Initializing drops what the cache held and sets its principal, which must be done before a
    // ticket can be stored.
    ASSERT_EQ(krb5_cc_initialize(context_, cache, principal), 0);
    ASSERT_EQ(krb5_cc_store_cred(context_, cache, &creds), 0);
    krb5_cc_close(context_, cache);
    krb5_free_cred_contents(context_, &creds);
    krb5_free_principal(context_, principal);
  }

 private:
  krb5_context context_ = nullptr;
};

// Gives each test a KDC, a server and a reader of its own. Members are destroyed in reverse order,
// so the server goes before the KDC whose keytab it uses.
class Kerbauth : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts without the caches an earlier one in this process left.
    std::filesystem::remove_all(ownCacheFile().parent_path().parent_path());
    reader_.destroy("MEMORY:kbc");
    kdc_.addUser("alice", kAlicePassword);
    kdc_.addUser("bob", "bob-password-1");
    kdc_.addService(kService, testpeers::localHostName());
    const auto etc = platform::machineRoot() / "drive_c/Windows/System32/drivers/etc";
    std::filesystem::create_directories(etc);
    // The first name on a hosts line is the canonical one and the rest are aliases, so looking up
    // Velmora-Server yields this host's name in capitals. The KDC was given the name as
    // localHostName returns it, and the client must get back to that by lowering the case.
    std::ofstream(etc / "hosts") << "127.0.0.1 " << upperCase(testpeers::localHostName()) << " " << kServerHost << "\n";
    server_.reset(KerberosServerFactory());
    server_->setup(kService, kdc_.keytab().c_str());
    server_->init();
  }

  // The client's service request for the server host, checked by the
  // service side; returns the caller it named, and checks the reply.
  std::string signInToServer(KerberosClient& client) {
    // The same context has to serve both the request and the reply check, because it holds the
    // session key and time stamp that the AP_REP is verified against.
    KerberosAuthContext authContext;
    const KerberosMessage request = client.createServiceRequest(kServerHost, authContext);
    EXPECT_GT(request.Length(), 0u);
    KerberosMessage reply;
    KerberosCallerInfo caller;
    server_->checkClientRequest(request, reply, caller);
    client.checkServiceReply(reply, authContext);
    client.freeKerberosAuthContext(authContext);
    // The handle must be null after the free, or the destructor of authContext would free it a
    // second time.
    EXPECT_EQ(*authContext.getAuthContext(), nullptr);
    return caller.UsernameAtRealm();
  }

  testpeers::TestKdc kdc_;
  std::unique_ptr<IKerberosServer> server_;
  CacheReader reader_;
};

TEST_F(Kerbauth, APasswordGivesATicketWhoseServiceRequestTheServerAcceptsAndASecondNeedsNone) {
  KerberosClient client(kService);
  client.init();
  // Neither the own cache nor the logon cache holds a ticket yet, so a password is needed.
  EXPECT_FALSE(client.tryAuthenticate(nullptr));
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  EXPECT_EQ(signInToServer(client), "alice@VELMORA.TEST");

  // A second client finds the cache file the first one filled, so it gets by without a password.
  KerberosClient next(kService);
  next.init();
  EXPECT_TRUE(next.tryAuthenticate(nullptr));
  EXPECT_EQ(signInToServer(next), "alice@VELMORA.TEST");
}

TEST_F(Kerbauth, TheOwnCacheIsAFileOfTheUserAloneOutsideTheWorkingDirectory) {
  KerberosClient client(kService);
  client.init();
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));

  const std::filesystem::path file = ownCacheFile();
  struct stat fileStatus {}, folderStatus {};
  ASSERT_EQ(::stat(file.c_str(), &fileStatus), 0) << file;
  ASSERT_EQ(::stat(file.parent_path().c_str(), &folderStatus), 0);
  // The mask keeps the bits of group and others: mode 0600 gives 0, while 0640 would give 040 and
  // fail.
  EXPECT_EQ(fileStatus.st_mode & 077, 0u) << std::oct << fileStatus.st_mode;
  EXPECT_EQ(folderStatus.st_mode & 0777, 0700u) << std::oct << folderStatus.st_mode;
  EXPECT_EQ(reader_.principal("FILE:" + file.string()), "alice@VELMORA.TEST");
  // A cache given by a bare name would land in the working directory, so neither that file nor one
  // in /tmp may appear.
  EXPECT_FALSE(std::filesystem::exists("kbc"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmorakrb5_cc_0"));
  const std::string root = platform::machineRoot().string();
  // Compares only the first root.size() characters, which makes this a test that the path starts
  // with the machine's root.
  EXPECT_EQ(file.string().compare(0, root.size(), root), 0) << "the cache lies outside the user's profile";
}

TEST_F(Kerbauth, WithoutAPrivateFolderTheTicketsStayInMemory) {
  // Two levels above the cache file is the Velmora folder. A plain file in its place makes it
  // impossible to create the private folder below; the remove_all in SetUp clears that file before
  // a later test.
  const std::filesystem::path productFolder = ownCacheFile().parent_path().parent_path();
  std::filesystem::create_directories(productFolder.parent_path());
  std::ofstream(productFolder) << "a file where the folder would be";
  {
    // This client is gone before the next one starts, which shows that the memory cache outlives
    // the client that filled it.
    KerberosClient client(kService);
    client.init();
    ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  }
  KerberosClient next(kService);
  next.init();
  EXPECT_TRUE(next.tryAuthenticate(nullptr));
  EXPECT_EQ(signInToServer(next), "alice@VELMORA.TEST");
  EXPECT_EQ(reader_.principal("MEMORY:kbc"), "alice@VELMORA.TEST");
}

TEST_F(Kerbauth, RejectedUsersAndPasswordsAreAnswersAndAStoppedKdcThrows) {
  kdc_.addUser("carol", "carol-password-1");
  kdc_.admin("modprinc -allow_tix carol");
  kdc_.addUser("dave", "dave-password-1");
  kdc_.admin("modprinc -pwexpire yesterday dave");
  // Each row is refused by the KDC for a different reason, and authenticate must answer false to
  // all of them without throwing.
  const struct {
    const char* user;
    const char* password;
  } rejected[] = {
      {"alice", "wrong-password"},  // pre-authentication failed
      {"mallory", "any-password"},  // client unknown
      {"carol", "carol-password-1"},  // client revoked
      {"dave", "dave-password-1"},  // password expired
  };
  KerberosClient client(kService);
  client.init();
  for (const auto& r : rejected) EXPECT_FALSE(client.authenticate(r.user, r.password)) << r.user;
  // A refused sign-in must not leave a usable ticket in the own cache.
  EXPECT_FALSE(client.tryAuthenticate(nullptr));

  kdc_.stop();
  // With no KDC to ask, nothing is known about the password, so false would be the wrong answer
  // and an exception is expected.
  try {
    client.authenticate("alice", kAlicePassword);
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    EXPECT_EQ(e.Krb5_ErrorCode(), KRB5_KDC_UNREACH);
    // The library's own text comes first in the message, so only the part kerbauth adds is
    // searched for.
    EXPECT_NE(std::string(e.Message()).find("while getting initial credentials (TGT)"), std::string::npos)
        << e.Message();
  }
}

TEST_F(Kerbauth, ATicketGrantingTicketInTheLogonCacheIsCopiedAsAnInitialTicket) {
  // The client gets no password here. The only ticket is in the logon cache and lacks the initial
  // flag, and tryAuthenticate must still take it and copy it.
  reader_.storeTicket(kdc_.defaultCache(), "alice", kAlicePassword, /*notInitial=*/true);
  KerberosClient client(kService);
  client.init();
  ASSERT_TRUE(client.tryAuthenticate(nullptr));
  EXPECT_EQ(reader_.principal("FILE:" + ownCacheFile().string()), "alice@VELMORA.TEST");
  // Goes beyond finding the copy: the KDC and the server must accept what was copied.
  EXPECT_EQ(signInToServer(client), "alice@VELMORA.TEST");

  // Found in the own cache now, without the logon cache.
  std::filesystem::remove(kdc_.folder() / "default_cc");
  KerberosClient next(kService);
  next.init();
  EXPECT_TRUE(next.tryAuthenticate(nullptr));
}

TEST_F(Kerbauth, TheTicketGrantingPrefixIsMatchedWithoutRegardToCase) {
  // The cached entry is named KRBTGT in capitals; a search that minds the case would pass over it
  // and return false.
  reader_.storeTicket(kdc_.defaultCache(), "alice", kAlicePassword, /*notInitial=*/true,
                      "KRBTGT/VELMORA.TEST@VELMORA.TEST");
  KerberosClient client(kService);
  client.init();
  EXPECT_TRUE(client.tryAuthenticate(nullptr));
  EXPECT_EQ(reader_.principal("FILE:" + ownCacheFile().string()), "alice@VELMORA.TEST");
}

TEST_F(Kerbauth, AnUnknownServiceTriesTheOtherCachesTicketsAndFailsWithCodeSeven) {
  // The two caches belong to different users, so the principal left in the own cache at the end
  // tells which ticket was tried last.
  reader_.storeTicket(kdc_.defaultCache(), "bob", "bob-password-1", /*notInitial=*/false);
  KerberosClient client("no-such-service");
  client.init();
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  KerberosAuthContext authContext;
  try {
    client.createServiceRequest(kServerHost, authContext);
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    // ErrorCode counts from the start of the library's table: -1765328377 less -1765328384 is 7,
    // the protocol's number for a server unknown to the KDC.
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_NE(std::string(e.Message()).find("while preparing service request (AP_REQ)"), std::string::npos);
  }
  // A failed request leaves no handle behind, so the caller has nothing to free.
  EXPECT_EQ(*authContext.getAuthContext(), nullptr);
  // The own cache keeps the last ticket tried: the logon cache's.
  EXPECT_EQ(reader_.principal("FILE:" + ownCacheFile().string()), "bob@VELMORA.TEST");
}

TEST_F(Kerbauth, AnUnknownHostThrowsWithTheHostAsGiven) {
  KerberosClient client(kService);
  client.init();
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  KerberosAuthContext authContext;
  try {
    // The .invalid domain is reserved and does not resolve, so the lookup fails without depending
    // on the network's names.
    client.createServiceRequest("no-such-host.invalid", authContext);
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    EXPECT_EQ(e.Krb5_ErrorCode(), KRB5_EAI_NONAME);
    // The code is the library's, yet the message is compared whole: here the library's text must
    // not stand in front of it.
    EXPECT_STREQ(e.Message(), "Unknown service hostname: no-such-host.invalid");
  }
}

TEST_F(Kerbauth, TheServerRefusesARequestForAnotherServiceAndLeavesItsAnswersAlone) {
  // The KDC must know this service, or the client could not get a ticket and the server would not
  // be reached. Its key is not put in the server's keytab, so the refusal comes from krb5_rd_req.
  kdc_.admin("addprinc -randkey othersvc/" + testpeers::localHostName());
  KerberosClient client("othersvc");
  client.init();
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  KerberosAuthContext authContext;
  const KerberosMessage request = client.createServiceRequest(kServerHost, authContext);
  // Both answers start with contents of their own, so clearing them would show as plainly as
  // overwriting them.
  const unsigned char previous[] = {9, 9};
  KerberosMessage reply(previous, 2);
  KerberosCallerInfo caller("previous@CALLER");
  try {
    server_->checkClientRequest(request, reply, caller);
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    // The value -1 marks a failure of kerbauth's own; another code shows that the library refused
    // the request.
    EXPECT_NE(e.Krb5_ErrorCode(), -1);
    EXPECT_NE(std::string(e.Message()).find("while authenticating client request (using keytab-file '"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(reply.Length(), 2u);
  EXPECT_STREQ(caller.UsernameAtRealm(), "previous@CALLER");
  client.freeKerberosAuthContext(authContext);
}

TEST_F(Kerbauth, AForgedReplyDoesNotVerifyAndAClearedCacheKeepsItsPrincipal) {
  KerberosClient client(kService);
  client.init();
  ASSERT_TRUE(client.authenticate("alice", kAlicePassword));
  {
    // An auth context left set is freed when it goes away.
    KerberosAuthContext authContext;
    client.createServiceRequest(kServerHost, authContext);
    // These bytes were made without the session key, so they cannot pass as the server's answer.
    const unsigned char forged[] = {0x6f, 0x03, 0x30, 0x01, 0x00};
    EXPECT_THROW(client.checkServiceReply(KerberosMessage(forged, sizeof forged), authContext), KerberosException);
  }
  client.clearCache();
  EXPECT_EQ(reader_.principal("FILE:" + ownCacheFile().string()), "alice@VELMORA.TEST");
  // The cache still names alice but holds no ticket, and the logon cache has none to copy, so the
  // answer is false.
  EXPECT_FALSE(client.tryAuthenticate(nullptr));
}

}  // namespace
