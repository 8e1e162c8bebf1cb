/*
 * Packs and unpacks cabinets through the common helpers and checks the results against outside
 * tools, cabinets built with libgcab, and one LZX cabinet assembled byte by byte. Each test works
 * in a folder of its own, which it reaches by a host path to prepare and inspect files and by a
 * Windows path to call the helpers. The tests cover content, sub-folders, time stamps, attributes,
 * replacement of existing files, entry names that would leave the target folder, and input that
 * must be refused.
 */
#include "common/cabinet.h"

#include <gtest/gtest.h>
#include <libgcab.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/tests/cabinet_support.h"
#include "support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using cabinettest::Entry;
using cabinettest::makeCabinet;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeHostFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Text that does not compress away, so several MSZIP blocks are needed.
std::string noise(size_t size) {
  // The fixed seed makes every run pack the same bytes. Twenty letters carry about 4.3 bits each,
  // so the text shrinks to little more than half; 100000 bytes take four MSZIP blocks of at most
  // 32768 bytes.
  std::mt19937 random(7);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>('a' + random() % 20);
  return text;
}

// Gives the shell's status, 0 for success. The paths put into commands are wrapped in single
// quotes, so they must not contain one.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, which together with put16 gives little-endian order: 0x00012345 becomes 45 23 01
// 00.
void put32(std::string& out, unsigned v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The checksum of a cabinet data block: 32-bit words exclusive-or'ed, the
// last partial word taken with its first byte highest.
uint32_t blockChecksum(const std::string& bytes, uint32_t seed) {
  // The seed lets a checksum run on over a second piece. With seed 0 the seven bytes 01 00 00 00
  // 0A 0B 0C give 0x00000001 ^ 0x000A0B0C = 0x000A0B0D.
  uint32_t sum = seed;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    sum ^= static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
           (static_cast<uint8_t>(bytes[i + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24);
  uint32_t last = 0;
  for (; i < bytes.size(); ++i) last = (last << 8) | static_cast<uint8_t>(bytes[i]);
  return sum ^ last;
}

// A cabinet of one LZX folder (window 2^16) holding one file in a single
// uncompressed LZX block, written byte by byte from the format, since no
// packer at hand writes LZX.
std::string lzxCabinet(const std::string& name, const std::string& content) {
  // The block header: no E8 translation (1 bit), block type 3 (3 bits),
  // the block size (24 bits), padding to 16 bits; each 16-bit word is read
  // from its top bit and stored little-endian.
  const uint32_t header = (0u << 31) | (3u << 28) | (static_cast<uint32_t>(content.size()) << 4);
  // For 32 bytes of content the header is 0x30000200, stored as 00 30 00 02: the upper word goes
  // first, but each word has its low byte first.
  std::string data;
  put16(data, header >> 16);
  put16(data, header & 0xFFFF);
  for (int r = 0; r < 3; ++r) put32(data, 1);  // the repeated offsets R0 to R2
  data += content;                            // an even size needs no pad byte

  // A file entry is 16 fixed bytes, the name and its NUL. For "lzx.txt" that makes 24, so the data
  // block starts at 36 + 8 + 24 = 68.
  const unsigned headerSize = 36, folderSize = 8;
  const unsigned fileSize = 16 + static_cast<unsigned>(name.size()) + 1;
  const unsigned dataStart = headerSize + folderSize + fileSize;
  std::string cab = "MSCF";
  put32(cab, 0);
  // The whole cabinet's size; the 8 is the data block's own header, a checksum and two 16-bit
  // sizes. With 32 bytes of content the data is 4 + 12 + 32 = 48 bytes and the total 68 + 8 + 48 =
  // 124.
  put32(cab, dataStart + 8 + static_cast<unsigned>(data.size()));
  put32(cab, 0);
  put32(cab, headerSize + folderSize);  // the first file entry
  put32(cab, 0);
  // Format version 1.3, the minor number stored before the major.
  cab += '\x03';
  cab += '\x01';
  put16(cab, 1);  // folders
  put16(cab, 1);  // files
  put16(cab, 0);  // flags
  put16(cab, 0);  // set id
  put16(cab, 0);  // cabinet number
  put32(cab, dataStart);
  put16(cab, 1);                // data blocks
  put16(cab, 0x0003 | (16 << 8));  // LZX, window 16
  put32(cab, static_cast<unsigned>(content.size()));
  put32(cab, 0);  // offset in the folder
  put16(cab, 0);  // folder
  // DOS date and time: the year counts from 1980 and the seconds in steps of two, so the 15 in the
  // next word means 30 seconds.
  put16(cab, ((2020 - 1980) << 9) | (2 << 5) | 29);
  put16(cab, (10 << 11) | (20 << 5) | 15);
  put16(cab, 0x20);
  cab += name;
  cab += '\0';
  std::string sizes;
  put16(sizes, static_cast<unsigned>(data.size()));
  put16(sizes, static_cast<unsigned>(content.size()));
  // The checksum covers the data and then the two size fields, though it is stored in front of
  // both. Both sizes must therefore be known before it is written.
  put32(cab, blockChecksum(sizes, blockChecksum(data, 0)));
  return cab + sizes + data;
}

class Cabinet : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    host_ = testsupport::machineRootPath() / "drive_c" / ("cab-" + name);
    fs::create_directories(host_);
    // The same folder as host_, as the helpers see it. Some tests spell this path out as a wide
    // literal, so renaming such a test means changing its literals too.
    windows_ = "C:\\cab-" + name + "\\";
  }
  fs::path host(const std::string& name) const { return host_ / name; }
  std::string win(const std::string& name) const { return windows_ + name; }

  fs::path host_;
  std::string windows_;
};

TEST_F(Cabinet, APackedFileIsOneMszipEntryThatOutsideToolsUnpack) {
  const std::string content = noise(100000);
  writeHostFile(host("job.dat"), content);
  ASSERT_TRUE(createCabinet(win("job.dat"), "J-1.velmora.h", win("job.dat.cab")));

  const std::string cab = readHostFile(host("job.dat.cab"));
  ASSERT_GE(cab.size(), 44u);
  EXPECT_EQ(cab.substr(0, 4), "MSCF");
  // The counts and the compression type are 16-bit little-endian fields, of which the low byte is
  // compared. Offset 42 is 6 bytes into the folder entry that follows the 36-byte header.
  EXPECT_EQ(cab[26], 1);   // folders
  EXPECT_EQ(cab[28], 1);   // files
  EXPECT_EQ(cab[42], 1);   // the folder's compression: MSZIP
  EXPECT_LT(cab.size(), content.size());

  ASSERT_EQ(run("cabextract -q -d '" + host("by-cabextract").string() + "' '" + host("job.dat.cab").string() + "'"), 0);
  EXPECT_EQ(readHostFile(host("by-cabextract/J-1.velmora.h")), content);
  fs::create_directories(host("by-gcab"));
  ASSERT_EQ(run("gcab -x -C '" + host("by-gcab").string() + "' '" + host("job.dat.cab").string() + "'"), 0);
  EXPECT_EQ(readHostFile(host("by-gcab/J-1.velmora.h")), content);

  // Packing again replaces the cabinet; a missing source packs nothing.
  writeHostFile(host("small.dat"), "tiny");
  ASSERT_TRUE(createCabinet(win("small.dat"), "s.txt", win("job.dat.cab")));
  // The earlier cabinet held over 50000 bytes, so a size below 200 shows that none of it was left
  // behind.
  EXPECT_LT(fs::file_size(host("job.dat.cab")), 200u);
  EXPECT_FALSE(createCabinet(win("missing.dat"), "m.txt", win("m.cab")));
  EXPECT_FALSE(fs::exists(host("m.cab")));
}

TEST_F(Cabinet, CabinetsOfTheOutsideToolUnpackWithTheirSubFolders) {
  writeHostFile(host("src/top.txt"), "top level");
  writeHostFile(host("src/sub/deep/inner.txt"), noise(40000));
  for (const char* compress : {"", "-z"}) {
    SCOPED_TRACE(compress);
    // Changing into src first keeps the stored names relative, as sub/deep/inner.txt. Each pass
    // unpacks to its own folder, out or out-z, so files from the first cannot satisfy the second.
    ASSERT_EQ(run("cd '" + host("src").string() + "' && gcab -c " + compress + " '" + host("tool.cab").string() +
                  "' top.txt sub/deep/inner.txt"),
              0);
    const std::string out = std::string("out") + compress;
    ASSERT_TRUE(extractCabinet(win("tool.cab"), win(out + "\\")));
    EXPECT_EQ(readHostFile(host(out + "/top.txt")), "top level");
    EXPECT_EQ(readHostFile(host(out + "/sub/deep/inner.txt")), readHostFile(host("src/sub/deep/inner.txt")));
  }
}

TEST_F(Cabinet, AnLzxFolderIsUnpacked) {
  const std::string content = "packed with lzx, read back whole";
  writeHostFile(host("lzx.cab"), lzxCabinet("lzx.txt", content));
  // The outside tool agrees that the cabinet is sound.
  ASSERT_EQ(run("cabextract -q -d '" + host("by-cabextract").string() + "' '" + host("lzx.cab").string() + "'"), 0);
  ASSERT_EQ(readHostFile(host("by-cabextract/lzx.txt")), content);
  ASSERT_TRUE(extractCabinet(win("lzx.cab"), win("out\\")));
  EXPECT_EQ(readHostFile(host("out/lzx.txt")), content);

  // The stored 2020-02-29 10:20:30 is local time, converted with the time
  // zone's current bias as Windows converts it.
  std::tm stored{};
  // tm_year counts from 1900 and tm_mon from 0, so 120 and 1 mean February 2020.
  stored.tm_year = 120;
  stored.tm_mon = 1;
  stored.tm_mday = 29;
  stored.tm_hour = 10;
  stored.tm_min = 20;
  stored.tm_sec = 30;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // timegm reads the fields as if they were UTC, and taking off the zone's offset corrects that:
  // at +3600 seconds, 10:20:30 local is 09:20:30 UTC. The offset is today's, not the one in force
  // in February.
  const long long utcSeconds = static_cast<long long>(timegm(&stored)) - local.tm_gmtoff;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\cab-AnLzxFolderIsUnpacked\\out\\lzx.txt", GetFileExInfoStandard, &data));
  const ULONGLONG ticks = (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // File times count 100 ns ticks from 1601; 11644473600 is the number of seconds from then to
  // 1970.
  EXPECT_EQ(static_cast<long long>(ticks / 10000000ULL) - 11644473600LL, utcSeconds);
}

TEST_F(Cabinet, DateTimeAndAttributesComeFromTheEntry) {
  writeHostFile(host("dated.txt"), "dated");
  const std::u16string dated = u"C:\\cab-DateTimeAndAttributesComeFromTheEntry\\dated.txt";
  HANDLE h = CreateFileW(dated.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // This is 2020-02-10 00:00:10 UTC. An odd second would not survive the round trip, because the
  // cabinet stores time in two-second steps.
  const ULONGLONG when = 132223104000000000ULL + 86400ULL * 10000000ULL * 40 + 10ULL * 10000000ULL;  // even seconds
  const FILETIME stamp{static_cast<DWORD>(when & 0xFFFFFFFF), static_cast<DWORD>(when >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stamp));
  // The handle was opened without sharing, so it has to be closed before createCabinet can read
  // the file.
  ASSERT_TRUE(CloseHandle(h));
  ASSERT_TRUE(createCabinet(win("dated.txt"), "dated.txt", win("dated.cab")));
  ASSERT_TRUE(extractCabinet(win("dated.cab"), win("back\\")));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\cab-DateTimeAndAttributesComeFromTheEntry\\back\\dated.txt",
                                   GetFileExInfoStandard, &data));
  EXPECT_EQ((ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime, when);

  // An entry keeps hidden, system and archive, and is written without the
  // read-only bit.
  makeCabinet(host("ro.cab"), {{"ro.txt", "locked", 0x23}, {"sys.txt", "system", 0x05}}, GCAB_COMPRESSION_MSZIP);
  ASSERT_TRUE(extractCabinet(win("ro.cab"), win("ro\\")));
  const std::u16string out = u"C:\\cab-DateTimeAndAttributesComeFromTheEntry\\ro\\";
  // The entry's 0x23 is read-only 0x01, hidden 0x02 and archive 0x20; without the first, 0x22
  // remains. Likewise 0x05 for sys.txt leaves system, 0x04.
  EXPECT_EQ(GetFileAttributesW((out + u"ro.txt").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW((out + u"sys.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));

  // Packing keeps the source's kept bits, and only those.
  ASSERT_TRUE(SetFileAttributesW((out + u"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(createCabinet(win("ro\\ro.txt"), "again.txt", win("again.cab")));
  ASSERT_TRUE(extractCabinet(win("again.cab"), win("again\\")));
  EXPECT_EQ(GetFileAttributesW(u"C:\\cab-DateTimeAndAttributesComeFromTheEntry\\again\\again.txt"),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(Cabinet, AnExistingLongerFileIsReplacedWhole) {
  // Writing over the 5000 bytes without truncating would leave "short" followed by 4995 x's.
  writeHostFile(host("out/a.txt"), std::string(5000, 'x'));
  makeCabinet(host("a.cab"), {{"a.txt", "short"}}, GCAB_COMPRESSION_NONE);
  ASSERT_TRUE(extractCabinet(win("a.cab"), win("out\\")));
  EXPECT_EQ(readHostFile(host("out/a.txt")), "short");
}

TEST_F(Cabinet, NamesThatLeaveTheFolderWriteNothing) {
  for (const char* bad : {"..\\evil.txt", "sub\\..\\..\\evil.txt", "\\evil.txt", "C:\\evil.txt", "../evil.txt"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(host("in"));
    // The good entry comes first and must still not appear, so all names have to be checked before
    // anything is written.
    makeCabinet(host("evil.cab"), {{"fine.txt", "fine"}, {bad, "evil"}}, GCAB_COMPRESSION_MSZIP);
    EXPECT_FALSE(extractCabinet(win("evil.cab"), win("in\\")));
    // Both the plain climb and the one through sub end one level above in\, which is here; the
    // rooted and drive names would land in the parent checked below.
    EXPECT_FALSE(fs::exists(host("evil.txt")));
    EXPECT_FALSE(fs::exists(host("in/fine.txt")));
    EXPECT_FALSE(fs::exists(host_.parent_path() / "evil.txt"));
  }
  // Two dots inside a longer name are harmless; only a whole path part of "." or ".." is refused,
  // as are empty parts, a drive and a leading slash.
  for (const char* name : {"a.txt", "a\\b.txt", "x..y.txt"}) EXPECT_TRUE(cabinet::isSafeEntryName(name)) << name;
  for (const char* name : {"", "..", "a\\..\\b", "a\\\\b", ".\\a", "D:x", "/a"})
    EXPECT_FALSE(cabinet::isSafeEntryName(name)) << name;
}

TEST_F(Cabinet, OneEntryCanBeTakenAlone) {
  makeCabinet(host("two.cab"), {{"J.velmora.h", "job"}, {"other.txt", "other"}}, GCAB_COMPRESSION_MSZIP);
  // The name is matched without regard to case, while the file written keeps the cabinet's
  // spelling.
  ASSERT_TRUE(extractCabinetEntry(win("two.cab"), win("one\\"), "j.VELMORA.h"));
  EXPECT_EQ(readHostFile(host("one/J.velmora.h")), "job");
  EXPECT_FALSE(fs::exists(host("one/other.txt")));
  EXPECT_FALSE(extractCabinetEntry(win("two.cab"), win("none\\"), "K.velmora.h"));
  // A bad name elsewhere in the cabinet does not matter when only the
  // expected entry is taken.
  makeCabinet(host("mixed.cab"), {{"..\\evil.txt", "evil"}, {"J.velmora.h", "job"}}, GCAB_COMPRESSION_MSZIP);
  ASSERT_TRUE(extractCabinetEntry(win("mixed.cab"), win("mixed\\"), "J.velmora.h"));
  EXPECT_FALSE(fs::exists(host("evil.txt")));
}

TEST_F(Cabinet, WhatIsNotACabinetOrDoesNotFitIsRefused) {
  // Begins with the right four-byte signature, so the refusal has to come from what follows it.
  writeHostFile(host("plain.txt"), "MSCF but not really a cabinet at all");
  EXPECT_FALSE(extractCabinet(win("plain.txt"), win("o\\")));
  EXPECT_FALSE(extractCabinet(win("absent.cab"), win("o\\")));
  EXPECT_FALSE(fs::exists(host("o")));
  makeCabinet(host("ok.cab"), {{"ok.txt", "ok"}}, GCAB_COMPRESSION_NONE);
  // The target folder must end in a backslash. This cabinet is sound, so the refusals here and on
  // the next line are due to the folder argument alone.
  EXPECT_FALSE(extractCabinet(win("ok.cab"), win("no-separator")));
  EXPECT_FALSE(extractCabinet(win("ok.cab"), win(std::string(260, 'f') + "\\")));
  // The source exists; what is refused is the cabinet's file name of 256 + 4 = 260 characters.
  EXPECT_FALSE(createCabinet(win("ok.cab"), "x", win(std::string(256, 'n') + ".cab")));
}

}  // namespace
