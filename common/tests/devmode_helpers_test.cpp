/*
 * Checks how printer settings are read and stored by comparing the helpers' results with what the
 * spooler reports at level 8, the global default, and level 9, the current user's own. A test
 * typically reads a whole DEVMODE, changes one field, names it in dmFields and passes the buffer
 * to a setter. Broadcasts are counted against a length noted beforehand, because the journal keeps
 * earlier entries. The rights test needs another user and so runs partly in a child process.
 */
#include "common/devmode_helpers.h"

#include <gtest/gtest.h>
#include <platform/broadcast_journal.h>
#include <winspool.h>

#include <vector>

#include "printer_test_support.h"
#include "support/child_process.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes currentDevmode(const std::u16string& printer) {
  DWORD size = 0;
  // The call without a buffer is expected to return false and fill in the size. A missing printer
  // leaves size at 0, which ends here as an empty result.
  if (getPrinterDevmode(printer, nullptr, &size) || size == 0) return {};
  Bytes buffer(size);
  if (!getPrinterDevmode(printer, buffer.data(), &size)) return {};
  return buffer;
}

DEVMODEW* asDevmode(Bytes& bytes) { return reinterpret_cast<DEVMODEW*>(bytes.data()); }

// The DEVMODE a printer level holds; empty when it holds none.
Bytes levelDevmode(const std::u16string& name, DWORD level) {
  std::u16string printerName = name;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.data(), &printer, nullptr)) return {};
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  Bytes buffer(needed);
  Bytes devmode;
  if (needed && GetPrinterW(printer, level, buffer.data(), needed, &needed)) {
    // PRINTER_INFO_8W and PRINTER_INFO_9W both consist of a single pDevMode pointer, so one cast
    // serves both levels.
    const auto* info = reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data());
    if (info->pDevMode) {
      const auto* bytes = reinterpret_cast<const BYTE*>(info->pDevMode);
      // The driver's private data follows the public part, so the length is the sum of both. The
      // bytes are copied out because pDevMode points into the local buffer.
      devmode.assign(bytes, bytes + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
    }
  }
  ClosePrinter(printer);
  return devmode;
}

short orientationOf(const Bytes& devmode) {
  // 0 is neither portrait (1) nor landscape (2), so a missing DEVMODE cannot pass for a real
  // orientation.
  return devmode.empty() ? 0 : reinterpret_cast<const DEVMODEW*>(devmode.data())->dmOrientation;
}
short copiesOf(const Bytes& devmode) {
  return devmode.empty() ? 0 : reinterpret_cast<const DEVMODEW*>(devmode.data())->dmCopies;
}

// A user who may use printers but not manage them: the global default is
// refused, the user's own is stored (exit 0 when both hold).
TEST_CHILD_ROLE(devmode_as_user) {
  // The switch of user comes first so that the calls below run with the lesser rights. The exit
  // code tells the parent which step failed: 100 for the switch, 1 for reading, 2 if the default
  // was accepted, 3 if the user's own was refused, 4 if the wrong copies were stored.
  if (!testsupport::becomeUser("nobody")) return 100;
  const std::u16string printer = u"Devmode rights";
  Bytes devmode = currentDevmode(printer);
  if (devmode.empty()) return 1;
  asDevmode(devmode)->dmCopies = 4;
  asDevmode(devmode)->dmFields = DM_COPIES;
  if (setPrinterDefaultDevmode(printer, asDevmode(devmode))) return 2;
  if (!setPrinterUserDevmode(printer, asDevmode(devmode))) return 3;
  return copiesOf(levelDevmode(printer, 9)) == 4 ? 0 : 4;
}

class DevmodeHelpers : public printertest::SpoolerTest {};

TEST_F(DevmodeHelpers, SizeFirstThenTheDevmode) {
  printertest::addPrinter(u"Devmode size");
  DWORD size = 0;
  EXPECT_FALSE(getPrinterDevmode(u"Devmode size", nullptr, &size));
  ASSERT_GE(size, sizeof(DEVMODEW));
  // One byte too few must fail and report the full size again, so a caller can enlarge its buffer
  // and retry.
  Bytes buffer(size - 1);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(getPrinterDevmode(u"Devmode size", buffer.data(), &shortSize));
  EXPECT_EQ(shortSize, size);
  buffer.resize(size);
  ASSERT_TRUE(getPrinterDevmode(u"Devmode size", buffer.data(), &size));
  EXPECT_EQ(size, static_cast<DWORD>(asDevmode(buffer)->dmSize + asDevmode(buffer)->dmDriverExtra));

  // An arbitrary marker: for an unknown printer the size must stay untouched, not become 0.
  DWORD unchanged = 77;
  EXPECT_FALSE(getPrinterDevmode(u"No such printer", buffer.data(), &unchanged));
  EXPECT_EQ(unchanged, 77u);
}

TEST_F(DevmodeHelpers, DefaultChangesLevelEightAndUserChangesOnlyLevelNine) {
  const std::u16string printer = u"Devmode levels";
  printertest::addPrinter(printer);
  const size_t broadcastsBefore = platform::readBroadcastJournal().size();

  Bytes landscape = currentDevmode(printer);
  ASSERT_FALSE(landscape.empty());
  asDevmode(landscape)->dmOrientation = DMORIENT_LANDSCAPE;
  asDevmode(landscape)->dmFields = DM_ORIENTATION;
  ASSERT_TRUE(setPrinterDefaultDevmode(printer, asDevmode(landscape)));
  // The driver merged the one field into a whole DEVMODE in the buffer.
  EXPECT_EQ(asDevmode(landscape)->dmFields & DM_ORIENTATION, static_cast<DWORD>(DM_ORIENTATION));
  // More bits than the one set above show that the buffer now describes the complete settings.
  EXPECT_NE(asDevmode(landscape)->dmFields, static_cast<DWORD>(DM_ORIENTATION));
  EXPECT_EQ(orientationOf(levelDevmode(printer, 8)), DMORIENT_LANDSCAPE);
  EXPECT_TRUE(levelDevmode(printer, 9).empty());

  Bytes copies = currentDevmode(printer);
  asDevmode(copies)->dmCopies = 3;
  // Naming copies alone means the landscape found at level 9 below comes from the printer's
  // current settings, not from this buffer.
  asDevmode(copies)->dmFields = DM_COPIES;
  ASSERT_TRUE(setPrinterUserDevmode(printer, asDevmode(copies)));
  EXPECT_EQ(copiesOf(levelDevmode(printer, 9)), 3);
  EXPECT_EQ(copiesOf(levelDevmode(printer, 8)), 1);
  EXPECT_EQ(orientationOf(levelDevmode(printer, 9)), DMORIENT_LANDSCAPE);  // merged over the current one

  auto broadcasts = platform::readBroadcastJournal();
  // One broadcast per successful setter, two in all. The assertion also stops the test before the
  // loop if the count is off.
  ASSERT_EQ(broadcasts.size(), broadcastsBefore + 2);
  for (size_t i = broadcastsBefore; i < broadcasts.size(); ++i) {
    EXPECT_EQ(broadcasts[i].message, static_cast<uint32_t>(WM_DEVMODECHANGE));
    EXPECT_EQ(broadcasts[i].text, printer);
    EXPECT_EQ(broadcasts[i].timeoutMs, 1000u);
  }
}

TEST_F(DevmodeHelpers, TheGlobalDefaultNeedsTheRightToManageThePrinter) {
  printertest::addPrinter(u"Devmode rights");
  const size_t broadcastsBefore = platform::readBroadcastJournal().size();
  // The child opens the printer by the same literal name, so the two must be changed together.
  EXPECT_EQ(testsupport::runChild("devmode_as_user"), 0);
  EXPECT_EQ(copiesOf(levelDevmode(u"Devmode rights", 8)), 1);
  EXPECT_TRUE(levelDevmode(u"Devmode rights", 9).empty());  // the user's own is not root's
  EXPECT_EQ(platform::readBroadcastJournal().size(), broadcastsBefore + 1);  // only for the stored one
}

TEST_F(DevmodeHelpers, ADevmodeTheDriverRejectsIsNotStored) {
  const std::u16string printer = u"Devmode rejected";
  printertest::addPrinter(printer);
  Bytes devmode = currentDevmode(printer);
  asDevmode(devmode)->dmOrientation = DMORIENT_LANDSCAPE;
  asDevmode(devmode)->dmFields = DM_ORIENTATION;
  // The buffer keeps its full length; the declared size alone is wrong, and that has to stop both
  // setters before anything is stored or announced.
  asDevmode(devmode)->dmSize = 12;  // not a layout the driver reads
  const size_t broadcastsBefore = platform::readBroadcastJournal().size();
  EXPECT_FALSE(setPrinterDefaultDevmode(printer, asDevmode(devmode)));
  EXPECT_FALSE(setPrinterUserDevmode(printer, asDevmode(devmode)));
  EXPECT_EQ(orientationOf(levelDevmode(printer, 8)), DMORIENT_PORTRAIT);
  EXPECT_TRUE(levelDevmode(printer, 9).empty());
  EXPECT_EQ(platform::readBroadcastJournal().size(), broadcastsBefore);
}

TEST_F(DevmodeHelpers, SettersOfAMissingPrinterFailWithoutBroadcast) {
  Bytes devmode(sizeof(DEVMODEW) + 64);
  // A valid size makes the missing printer the reason for the failure, not the layout.
  asDevmode(devmode)->dmSize = sizeof(DEVMODEW);
  const size_t broadcastsBefore = platform::readBroadcastJournal().size();
  EXPECT_FALSE(setPrinterDefaultDevmode(u"No such printer", asDevmode(devmode)));
  EXPECT_FALSE(setPrinterUserDevmode(u"No such printer", asDevmode(devmode)));
  EXPECT_EQ(platform::readBroadcastJournal().size(), broadcastsBefore);
}

}  // namespace
