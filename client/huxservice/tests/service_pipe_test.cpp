/*
 * Checks the rules by which the service judges what reaches it over its command pipe: which paths
 * count as spool files, which callers may send which message types, and how a message divides into
 * type and fields. No pipe is opened; callers and requests are built directly from values. Only
 * the spool file test touches the disk, below the machine root named by the environment, where
 * drive_c holds the files of drive C. The type that a too short message yields is also among those
 * refused to every caller tried.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "client/huxservice/service_pipe.h"

namespace {

// The spelling of the path counts as well as the file it leads to: the forms with a dot folder or
// a forward slash point at the existing job.tmp and are still refused.
TEST(SpoolFileCheck, OnlyARegularFileDirectlyInTheSpoolFolder) {
  // The variable must be set, as a path cannot be made from the null pointer that getenv returns
  // otherwise.
  const std::filesystem::path root = std::getenv("STANDIN_MACHINE_ROOT");
  std::filesystem::create_directories(root / "drive_c" / "spool" / "sub");
  std::ofstream(root / "drive_c" / "spool" / "job.tmp") << "x";
  // The files in the wrong places really exist, so their refusal comes from where they are and not
  // from their absence.
  std::ofstream(root / "drive_c" / "spool" / "sub" / "deep.tmp") << "x";
  std::ofstream(root / "drive_c" / "outside.tmp") << "x";
  // The link's own name lies directly in the folder, so comparing paths alone would accept it.
  std::filesystem::create_symlink(root / "drive_c" / "outside.tmp", root / "drive_c" / "spool" / "link.tmp");
  struct Case {
    const char16_t* file;
    bool accepted;
  } cases[] = {
      {u"C:\\spool\\job.tmp", true},
      {u"c:\\SPOOL\\job.tmp", true},          // Windows paths compare without case
      {u"C:\\spool\\missing.tmp", false},
      {u"C:\\spool\\sub", false},             // a folder
      {u"C:\\spool\\link.tmp", false},        // a link to a file outside
      {u"C:\\spool\\sub\\deep.tmp", false},   // not directly in the folder
      {u"C:\\spool\\..\\outside.tmp", false},
      {u"C:\\spool\\.\\job.tmp", false},
      {u"C:\\outside.tmp", false},
      {u"C:\\spool/job.tmp", false},
      {u"job.tmp", false},
  };
  for (const auto& c : cases) {
    // Copying each UTF-16 unit into a char is enough for the trace, since the paths are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file)));
    EXPECT_EQ(client::isSpoolFileInSpoolFolder(c.file, u"C:\\spool\\"), c.accepted);
  }
  // With no spool folder set, even the file accepted above is refused.
  EXPECT_FALSE(client::isSpoolFileInSpoolFolder(u"C:\\spool\\job.tmp", u""));
}

// The callers differ in their two flags: the user has neither, the administrator only the second,
// the spooler both. Each loop takes the types of one sender rule and tries the callers that mark
// its limit.
TEST(MessageTable, SendersFollowTheTypes) {
  const client::PipeCaller user{u"u", u"d", false, false};
  const client::PipeCaller administrator{u"a", u"d", false, true};
  const client::PipeCaller spooler{u"SYSTEM", u"NT AUTHORITY", true, true};
  // Being an administrator is not enough for these types; they are left to the system's own
  // caller.
  for (uint32_t type : {1u, 15u, 17u, 18u}) {
    EXPECT_FALSE(client::callerMaySend(administrator, client::messageType(type).sender)) << type;
    EXPECT_TRUE(client::callerMaySend(spooler, client::messageType(type).sender)) << type;
  }
  // Here the second flag decides: the plain user is refused and the administrator is let through.
  for (uint32_t type : {3u, 4u, 5u, 12u, 13u, 16u, 24u}) {
    EXPECT_FALSE(client::callerMaySend(user, client::messageType(type).sender)) << type;
    EXPECT_TRUE(client::callerMaySend(administrator, client::messageType(type).sender)) << type;
  }
  for (uint32_t type : {0u, 2u, 6u, 7u, 8u, 9u, 19u, 20u, 21u, 22u})
    EXPECT_TRUE(client::callerMaySend(user, client::messageType(type).sender)) << type;
  // Types that nobody may send, tried with the caller that has both flags. The last value lies far
  // beyond the numbered types and equals the UINT32_MAX that a request gives for a message too
  // short to hold a type.
  for (uint32_t type : {10u, 11u, 14u, 23u, 25u, 0xFFFFFFFFu})
    EXPECT_FALSE(client::callerMaySend(spooler, client::messageType(type).sender)) << type;
}

// The service's table sits row by row on the shared contract's numbers.
TEST(MessageTable, EachRowIsTheTypeTheContractNumbers) {
  const std::pair<ServicePipeMessageType, const char*> types[] = {
      {MESSAGE_TYPE_INSTALL_PRINTER, "MESSAGE_TYPE_INSTALL_PRINTER"},
      {MESSAGE_TYPE_PRINT_JOB, "MESSAGE_TYPE_PRINT_JOB"},
      {MESSAGE_TYPE_DELETE_PRINTER, "MESSAGE_TYPE_DELETE_PRINTER"},
      {MESSAGE_TYPE_DELETE_ALL_PRINTERS, "MESSAGE_TYPE_DELETE_ALL_PRINTERS"},
      {MESSAGE_TYPE_HOOK_PRINTER, "MESSAGE_TYPE_HOOK_PRINTER"},
      {MESSAGE_TYPE_UNHOOK_PRINTER, "MESSAGE_TYPE_UNHOOK_PRINTER"},
      {MESSAGE_TYPE_MIGRATE_PRINTERS, "MESSAGE_TYPE_MIGRATE_PRINTERS"},
      {MESSAGE_TYPE_MIGRATE_UNC_PRINTER, "MESSAGE_TYPE_MIGRATE_UNC_PRINTER"},
      {MESSAGE_TYPE_UPDATE_PRINTER, "MESSAGE_TYPE_UPDATE_PRINTER"},
      {MESSAGE_TYPE_INVENTORY, "MESSAGE_TYPE_INVENTORY"},
      {MESSAGE_TYPE_EXEC, "MESSAGE_TYPE_EXEC"},
      {MESSAGE_TYPE_AUTO_DELETE, "MESSAGE_TYPE_AUTO_DELETE"},
      {MESSAGE_TYPE_PRINT_JOB_FROM_DLL, "MESSAGE_TYPE_PRINT_JOB_FROM_DLL"},
      {MESSAGE_TYPE_CLEANUP, "MESSAGE_TYPE_CLEANUP"},
      {MESSAGE_TYPE_PRE_SPOOL_CHECK, "MESSAGE_TYPE_PRE_SPOOL_CHECK"},
      {MESSAGE_TYPE_PRINT_JOB_CHECKED, "MESSAGE_TYPE_PRINT_JOB_CHECKED"},
      {MESSAGE_TYPE_REDUNDANCY_PRINT, "MESSAGE_TYPE_REDUNDANCY_PRINT"},
      {MESSAGE_TYPE_REDUNDANCY_CANCEL, "MESSAGE_TYPE_REDUNDANCY_CANCEL"},
      {MESSAGE_TYPE_REINSTALL_PRINTER, "MESSAGE_TYPE_REINSTALL_PRINTER"},
      {MESSAGE_TYPE_REDUNDANCY_SYNC, "MESSAGE_TYPE_REDUNDANCY_SYNC"},
      {MESSAGE_TYPE_REPLACE_SERVER_UUID, "MESSAGE_TYPE_REPLACE_SERVER_UUID"},
  };
  // The names are compared as text, because comparing the pointers would only compare addresses. A
  // row out of place in the table shows up as another type's name.
  for (const auto& [type, name] : types) EXPECT_STREQ(client::messageType(type).name, name) << type;
}

// A message too short for its type has no type and no fields; a longer one
// is read from just after the type.
TEST(PipeRequestFields, StartAfterTheType) {
  // The type is four bytes, lowest first, so 17, 0, 0, 0 reads as 17. With three bytes there is no
  // type, and the 17 must not be taken for one.
  const struct {
    std::vector<uint8_t> message;
    uint32_t type;
    size_t fieldBytes;
  } cases[] = {
      {{}, UINT32_MAX, 0},
      {{17, 0, 0}, UINT32_MAX, 0},
      {{17, 0, 0, 0}, 17, 0},
      {{17, 0, 0, 0, 0xAB, 0xCD}, 17, 2},
  };
  for (const auto& c : cases) {
    const client::PipeRequest request(nullptr, c.message, {});
    EXPECT_EQ(request.type(), c.type) << c.message.size();
    auto fields = request.fields();
    // Stops the test on a wrong count, before a byte is read that may not be there.
    ASSERT_EQ(fields.remaining(), c.fieldBytes) << c.message.size();
    if (c.fieldBytes) {
      // 0xAB is the fifth byte of the message, so reading it first shows that the fields begin
      // right behind the type.
      EXPECT_EQ(fields.u8(), 0xAB);
    }
  }
}

}  // namespace
