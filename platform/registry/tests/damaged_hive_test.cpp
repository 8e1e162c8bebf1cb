// A machine hive that cannot be read: every caller gets a registry error at
// once, each time it asks, instead of an empty registry or a spin.
#include <gtest/gtest.h>
#include <winerror.h>
#include <winreg.h>

#include <string>

#include "registry_test_support.h"
#include "support/child_process.h"
#include "support/damaged_hive.h"

namespace {

using registry_test::Key;

LSTATUS callOnce(const std::string& call) {
  Key key;
  if (call == "open") return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, key.out());
  if (call == "create") return registry_test::create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", &key);
  if (call == "enumerate") {
    WCHAR name[256];
    DWORD length = 256;
    return RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
  }
  DWORD value = 0;
  return registry_test::getDword(HKEY_LOCAL_MACHINE, u"Anything", &value);
}

bool isRegistryError(LSTATUS rc) { return rc == ERROR_REGISTRY_IO_FAILED || rc == ERROR_REGISTRY_CORRUPT; }

// The call twice, in a process that meets the damaged hive first: 0 when
// both times it fails with a registry error, else which time did not.
TEST_CHILD_ROLE(call_damaged_hive) {
  const std::string& call = args.at(0);
  if (!isRegistryError(callOnce(call))) return 1;
  if (!isRegistryError(callOnce(call))) return 2;
  return 0;
}

TEST(DamagedHive, EveryCallFailsWithARegistryErrorEachTime) {
  testsupport::replaceMachineHiveWithGarbage();
  for (const char* call : {"open", "create", "enumerate", "query"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(testsupport::runChild("call_damaged_hive", {call}), 0);
  }
}

}  // namespace
