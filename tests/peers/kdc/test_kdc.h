// A real Kerberos KDC for tests and benchmarks: a realm of its own in a
// temporary folder (database, stash, keytab), krb5kdc in the foreground on
// a free loopback port, and a Kerberos configuration that points the
// process at it. The constructor sets KRB5_CONFIG, KRB5_KDC_PROFILE,
// KRB5CCNAME (a cache file in the folder) and KRB5RCACHETYPE=none for this
// process; the destructor stops the KDC and removes the folder.
#pragma once

#include <filesystem>
#include <string>

namespace testpeers {

class TestKdc {
 public:
  static constexpr const char* kRealm = "VELMORA.TEST";

  TestKdc();
  ~TestKdc();
  TestKdc(const TestKdc&) = delete;
  TestKdc& operator=(const TestKdc&) = delete;

  // Adds a user principal with a password.
  void addUser(const std::string& name, const std::string& password);
  // Adds service/<host> with a random key and writes it to keytab().
  void addService(const std::string& service, const std::string& host);
  // Runs one kadmin.local query ("modprinc -allow_tix alice", ...).
  void admin(const std::string& query);

  void stop();
  bool running() const { return pid_ > 0; }

  const std::filesystem::path& folder() const { return folder_; }
  std::string keytab() const { return "FILE:" + (folder_ / "service.keytab").string(); }
  // The default cache of this process (KRB5CCNAME).
  std::string defaultCache() const { return "FILE:" + (folder_ / "default_cc").string(); }
  int port() const { return port_; }

 private:
  void writeConfiguration();
  void createRealm();
  bool start();

  std::filesystem::path folder_;
  int port_ = 0;
  int pid_ = -1;
};

// The local host's name, as the Kerberos library takes it for a service on
// this host (lower case, not canonicalised).
std::string localHostName();

}  // namespace testpeers
