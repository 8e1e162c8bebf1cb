// kerbauth's values and usage errors, without a KDC: the exception's codes
// and texts, the caller's principal split, the ticket window rule and the
// operations called out of order.
#include "common/Kerberos/kerberos_caller_info.h"
#include "common/Kerberos/kerberos_client.h"
#include "common/Kerberos/kerberos_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

TEST(KerberosException, CodesAreRelativeToTheLibrarysTableAndTextsFollowTheLibrarysText) {
  // The relative code is the distance from the library's table base: -1765328378 less the base
  // -1765328384 gives 6. The raw code stays available through Krb5_ErrorCode().
  const KerberosException clientUnknown(-1765328378, "while getting initial credentials (TGT)");
  EXPECT_EQ(clientUnknown.ErrorCode(), 6);
  EXPECT_EQ(clientUnknown.Krb5_ErrorCode(), -1765328378);
  EXPECT_STREQ(clientUnknown.Message(), "Client not found in Kerberos database while getting initial credentials (TGT)");

  // The argument itself holds "%s". It must come out unchanged, so the finished text may not pass
  // through a format function a second time.
  const KerberosException formatted(KRB5_KDC_UNREACH, "when parsing name %s", "al%sice");
  EXPECT_STREQ(formatted.Message(), "Cannot contact any KDC for requested realm when parsing name al%sice");

  // An exception made from text alone has no Kerberos error behind it; both codes are then -1 and
  // no library text is put in front.
  const KerberosException plain("Failed to lock Mutex");
  EXPECT_EQ(plain.ErrorCode(), -1);
  EXPECT_EQ(plain.Krb5_ErrorCode(), -1);
  EXPECT_STREQ(plain.Message(), "Failed to lock Mutex");
  // Null text must read as an empty string. EXPECT_STREQ tells null from "", so a null Message()
  // would fail here.
  EXPECT_STREQ(KerberosException(static_cast<const char*>(nullptr)).Message(), "");
  // Code 0 is no error, so neither a library text nor a separating space precedes the context.
  EXPECT_STREQ(KerberosException(0, "context only").Message(), "context only");

  // Text is cut at 1023 characters, 1024 bytes with the NUL. The temporary string is gone after
  // this statement, so the check below also needs the exception to hold its own copy.
  const KerberosException longText(std::string(5000, 'x').c_str());
  EXPECT_EQ(std::string(longText.Message()), std::string(1023, 'x'));
  KerberosException copy("other");
  copy = formatted;
  EXPECT_STREQ(copy.Message(), formatted.Message());
  EXPECT_EQ(copy.Krb5_ErrorCode(), KRB5_KDC_UNREACH);
}

TEST(KerberosCallerInfo, SplitsThePrincipalAtTheFirstAtSign) {
  // The first at sign splits and later ones belong to the realm: "alice@ONE@TWO" gives "alice" and
  // "ONE@TWO". Without one the whole text is the user and the realm is empty; a null principal
  // reads as an empty one.
  const struct {
    const char* principal;
    const char* user;
    const char* realm;
  } cases[] = {
      {"alice@VELMORA.TEST", "alice", "VELMORA.TEST"},
      {"alice", "alice", ""},
      {"alice@ONE@TWO", "alice", "ONE@TWO"},
      {"", "", ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    const KerberosCallerInfo info(c.principal);
    EXPECT_STREQ(info.Username(), c.user);
    EXPECT_STREQ(info.Realm(), c.realm);
    EXPECT_STREQ(info.UsernameAtRealm(), c.principal ? c.principal : "");
  }
  std::unique_ptr<IKerberosCallerInfo> made(KerberosCallerInfoFactory());
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->UsernameAtRealm(), "");
  // Reset replaces the empty principal the factory's object starts with. The copy below is built
  // from the interface reference, and assigning it to itself must leave user and realm intact.
  made->Reset("bob@R");
  KerberosCallerInfo copy(*made);
  copy = copy;
  EXPECT_STREQ(copy.Username(), "bob");
  EXPECT_STREQ(copy.Realm(), "R");
}

TEST(KerberosMessage, CopiesItsBytes) {
  const unsigned char bytes[] = {1, 2, 3};
  KerberosMessage message(bytes, 3);
  KerberosMessage copy;
  copy = message;
  // Shrinking the source to one byte after the assignment shows that the copy has bytes of its
  // own: it still reports 3, with the last byte in place.
  message.Setup(bytes, 1);
  ASSERT_EQ(copy.Length(), 3u);
  EXPECT_EQ(copy.Data()[2], 3);
  // The source pointer is the message's own storage, so Setup has to copy the bytes before it lets
  // go of the old block.
  message.Setup(message.Data(), message.Length());  // from its own bytes
  EXPECT_EQ(message.Data()[0], 1);
  std::unique_ptr<IKerberosMessage> empty(KerberosMessageFactory());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Data(), nullptr);
  EXPECT_EQ(empty->Length(), 0u);
}

// A window [start, end] against the library's clock, read before and after
// so that a second boundary between the two cannot mislead the check.
TEST(KerberosClientTimes, TheWindowIncludesBothEndsAndStartsAtTheAuthenticationTimeWithoutAStart) {
  krb5_context context = nullptr;
  ASSERT_EQ(krb5_init_context(&context), 0);
  for (int attempt = 0; attempt < 5; ++attempt) {
    krb5_timestamp before = 0, after = 0;
    ASSERT_EQ(krb5_timeofday(context, &before), 0);
    const krb5_timestamp now = before;
    // The times are, in order, authentication, start, end and renewal. An end equal to now still
    // passes and one a second earlier has expired. A start ten seconds ahead is refused, so no
    // skew of that size is allowed. In the last two rows the start is 0 and the authentication
    // time takes its place: now - 5 passes, now + 5 is not yet valid.
    const struct {
      krb5_ticket_times times;
      krb5_error_code expected;
    } cases[] = {
        {{now - 100, now - 10, now + 100, 0}, 0},
        {{now - 100, now, now, 0}, 0},
        {{now - 100, now - 10, now - 1, 0}, KRB5KRB_AP_ERR_TKT_EXPIRED},
        {{now - 100, now + 10, now + 100, 0}, KRB5KRB_AP_ERR_TKT_NYV},
        {{now - 5, 0, now + 100, 0}, 0},
        {{now + 5, 0, now + 100, 0}, KRB5KRB_AP_ERR_TKT_NYV},
    };
    // Results are only stored here and are judged once the second clock reading equals the first;
    // a round in which the second changed is dropped and run again with fresh times.
    krb5_error_code results[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) results[i] = KerberosClient::validate_times(context, cases[i].times);
    ASSERT_EQ(krb5_timeofday(context, &after), 0);
    if (after != before) continue;
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(results[i], cases[i].expected) << "case " << i;
    break;
  }
  krb5_free_context(context);
}

TEST(KerberosClient, EveryOperationBeforeInitThrowsItsOwnText) {
  KerberosClient client("velmora");
  KerberosAuthContext authContext;
  // Each call is wrapped in a lambda so that it runs inside the try below, and one loop can hold
  // all operations to the same rule.
  const struct {
    const char* operation;
    std::function<void()> call;
  } cases[] = {
      {"tryAuthenticate", [&] { client.tryAuthenticate(nullptr); }},
      {"authenticate", [&] { client.authenticate("alice", "secret"); }},
      {"createServiceRequest", [&] { client.createServiceRequest("localhost", authContext); }},
      {"checkServiceReply", [&] { client.checkServiceReply(KerberosMessage(), authContext); }},
      {"freeKerberosAuthContext", [&] { client.freeKerberosAuthContext(authContext); }},
      {"clearCache", [&] { client.clearCache(); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.operation << " did not throw";
    } catch (const KerberosException& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      // The expected text is built from the operation's name, so "clearCache" must yield a message
      // ending in "KerberosClient.clearCache()!". A text copied from another operation fails the
      // comparison.
      EXPECT_EQ(std::string(e.Message()),
                std::string("KerberosClient.init() must be called before KerberosClient.") + c.operation + "()!");
    }
  }
}

TEST(KerberosServer, UsedOutOfOrderItFailsWithTheUsageTexts) {
  std::unique_ptr<IKerberosServer> server(KerberosServerFactory());
  ASSERT_NE(server, nullptr);
  KerberosMessage request, reply;
  KerberosCallerInfo caller;
  try {
    server->checkClientRequest(request, reply, caller);
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_STREQ(e.Message(), "KerberosServer.init() must be called before KerberosServer.checkClientRequest()!");
  }
  // On this server init() is expected to throw as well, with code -1 and the plain lock text, so
  // the failure is reported as a usage error and not as a Kerberos one.
  try {
    server->init();
    ADD_FAILURE() << "no exception";
  } catch (const KerberosException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_STREQ(e.Message(), "Failed to lock Mutex");
  }
}

}  // namespace
