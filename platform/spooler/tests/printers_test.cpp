/*
 * Each test starts a spooler process of its own and drives it with winspool calls, then checks the
 * outcome through the API or straight in the registry. addPrinter and getPrinter wrap the
 * structure setup and the two-step size protocol, and printerKeyExists looks past the API at the
 * key a printer leaves. The SpoolerProcess object comes first in each test because the calls after
 * it need a running spooler, and it stops when the test's scope ends. One test also runs the
 * readPrinter role in a child process, whose exit code tells the parent how far it got.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>
#include <winreg.h>
#include <winspool.h>

#include <vector>

#include "support/child_process.h"
#include "support/platform_process.h"

namespace {

const std::u16string kPrinterKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

// Any failure to open counts as absent, not just a missing key.
bool printerKeyExists(const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinterKey + name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

HANDLE addPrinter(const char16_t* name, const char16_t* port = u"FILE:") {
  PRINTER_INFO_2W info{};
  // The structure takes pointers to writable text, so the literals are copied into local strings
  // that stay alive until AddPrinterW returns.
  std::u16string printerName = name, portName = port, driver = u"Generic Text", comment = u"first floor";
  info.pPrinterName = printerName.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.pComment = comment.data();
  // The handle is null on failure; otherwise the caller closes it.
  return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
}

std::vector<BYTE> getPrinter(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  // This call has no buffer and is made only for the size it stores in needed.
  GetPrinterW(printer, level, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  // An empty vector is the sign of failure. The texts a record points to lie in the same buffer,
  // so callers must keep the vector while they read them.
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) buffer.clear();
  return buffer;
}

// The exit code names the step that failed: 1 for the open, 2 for the read, 3 for a wrong comment.
// The parent test counts on 0 and on 1.
TEST_CHILD_ROLE(readPrinter) {
  HANDLE printer = nullptr;
  WCHAR name[] = u"Shared Printer";
  if (!OpenPrinterW(name, &printer, nullptr)) return 1;
  const auto buffer = getPrinter(printer, 2);
  if (buffer.empty()) return 2;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  if (std::u16string(info->pComment) != u"first floor") return 3;
  ClosePrinter(printer);
  return 0;
}

TEST(Printers, APrinterAddedByOneProcessIsSeenByAnotherAndItsKeyLivesWithIt) {
  testsupport::SpoolerProcess spooler;
  HANDLE printer = addPrinter(u"Shared Printer");
  ASSERT_NE(printer, nullptr) << GetLastError();
  EXPECT_TRUE(printerKeyExists(u"Shared Printer"));
  EXPECT_EQ(testsupport::runChild("readPrinter"), 0);
  // The handle stays open across the deletion: the key must be gone right after this call, before
  // the handle is closed, and closing it must still succeed.
  ASSERT_TRUE(DeletePrinter(printer));
  EXPECT_FALSE(printerKeyExists(u"Shared Printer"));
  EXPECT_TRUE(ClosePrinter(printer));
  // 1 is the child's code for a failed open, so the deleted printer is gone for other processes
  // too.
  EXPECT_EQ(testsupport::runChild("readPrinter"), 1);
}

// The spooler keeps the printer records it read; a change written to a
// printer's key by another process (a tool, an installer) is still what
// the next call reports.
TEST(Printers, ARecordFollowsItsKeyWrittenByAnotherProcess) {
  testsupport::SpoolerProcess spooler;
  HANDLE printer = addPrinter(u"Kept Printer");
  ASSERT_NE(printer, nullptr) << GetLastError();
  // The text is copied into a string of its own because the buffer it lies in is freed when the
  // lambda returns.
  const auto comment = [&] {
    const auto buffer = getPrinter(printer, 2);
    return buffer.empty() ? std::u16string(u"(none)")
                          : std::u16string(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pComment);
  };
  // Two rounds, so that the second change meets a record that was already refreshed once: it
  // starts from "second floor", the first from addPrinter's "first floor".
  for (const std::u16string written : {u"second floor", u"third floor"}) {
    EXPECT_NE(comment(), written);
    EXPECT_NE(comment(), written);  // read again, as kept
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinterKey + u"Kept Printer").c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: "second floor" has 12 characters, so 13 *
    // 2 = 26 bytes.
    EXPECT_EQ(RegSetValueExW(key, u"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(written.c_str()),
                             static_cast<DWORD>((written.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // There is no waiting here: the very next call has to show the new text.
    EXPECT_EQ(comment(), written);
  }
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
}

TEST(Printers, LevelCallsFollowTheSizeProtocol) {
  testsupport::SpoolerProcess spooler;
  HANDLE printer = addPrinter(u"Sized");
  ASSERT_NE(printer, nullptr);
  // Each level is asked three times: with no buffer, with one byte too few and with the exact
  // size.
  for (DWORD level : {1u, 2u, 4u, 5u}) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(printer, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    EXPECT_FALSE(GetPrinterW(printer, level, buffer.data(), needed - 1, &again));
    // again started at 0, so this shows that a call failing with a real buffer reports the full
    // size as well.
    EXPECT_EQ(again, needed);
    EXPECT_TRUE(GetPrinterW(printer, level, buffer.data(), needed, &again)) << level;
  }
  const auto five = getPrinter(printer, 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<const PRINTER_INFO_5W*>(five.data())->pPortName), u"FILE:");
  DWORD needed = 0;
  // No buffer is passed here either, so the error must name the level and not the missing space.
  EXPECT_FALSE(GetPrinterW(printer, 3, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ClosePrinter(printer);
}

TEST(Printers, EnumeratesLocalPrintersWithAnExactSize) {
  testsupport::SpoolerProcess spooler;
  // The odd starting values show that the call itself writes the zeros checked below.
  DWORD needed = 7, returned = 7;
  // No printer: the size query succeeds with nothing to list.
  EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);
  // The handles are closed at once; the printers must be listed without one.
  for (auto name : {u"Alpha", u"Beta", u"Gamma"}) ClosePrinter(addPrinter(name));
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  // The failing call writes needed again, and the next call passes that value as its buffer size.
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed - 1, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 3u);
  // The records form an array at the start of the buffer, so they can be indexed although their
  // texts differ in length.
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(printers[0].pPrinterName), u"Alpha");
  EXPECT_EQ(std::u16string(printers[2].pPrinterName), u"Gamma");
  EXPECT_TRUE(printers[1].Attributes & PRINTER_ATTRIBUTE_LOCAL);
}

TEST(Printers, BadRequestsFailWithTheirErrors) {
  testsupport::SpoolerProcess spooler;
  HANDLE printer = nullptr;
  WCHAR missing[] = u"Missing";
  EXPECT_FALSE(OpenPrinterW(missing, &printer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  HANDLE first = addPrinter(u"Twice");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(addPrinter(u"TWICE"), nullptr);  // names ignore case
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
  EXPECT_EQ(addPrinter(u"bad\\name"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_TRUE(ClosePrinter(first));
  // The second close of the same handle must be refused.
  EXPECT_FALSE(ClosePrinter(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
