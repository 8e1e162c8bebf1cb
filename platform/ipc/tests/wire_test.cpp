/*
 * Writes fields with WireWriter and reads them back with WireReader, which must ask for them in
 * the order they were written.
 */
#include <gtest/gtest.h>
#include <platform/wire.h>

namespace {

using platform::WireReader;
using platform::WireWriter;

TEST(Wire, RoundTripsEveryFieldKind) {
  WireWriter w;
  // Each byte of the unsigned numbers differs, so swapped or lost bytes show up; -2 checks the
  // sign.
  w.u8(1).u16(0x0203).u32(0x04050607).u64(0x08090a0b0c0d0e0full).i32(-2).text(u"d\u00e9j\u00e0").optionalText(nullptr);
  w.optionalText(u"").blob(platform::Bytes{9, 8});
  WireReader r(w.bytes());
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 0x0203);
  EXPECT_EQ(r.u32(), 0x04050607u);
  EXPECT_EQ(r.u64(), 0x08090a0b0c0d0e0full);
  EXPECT_EQ(r.i32(), -2);
  EXPECT_EQ(r.text(), u"d\u00e9j\u00e0");
  std::u16string s = u"untouched";
  // A null text reads as false and leaves the target alone, while an empty one reads as true and
  // clears it.
  EXPECT_FALSE(r.optionalText(&s));
  EXPECT_EQ(s, u"untouched");
  EXPECT_TRUE(r.optionalText(&s));
  EXPECT_EQ(s, u"");
  EXPECT_EQ(r.blob(), (platform::Bytes{9, 8}));
  EXPECT_TRUE(r.atEnd());
}

TEST(Wire, IsLittleEndian) {
  WireWriter w;
  w.u32(0x11223344);
  EXPECT_EQ(w.bytes(), (platform::Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST(Wire, ReadingPastTheEndThrowsInsteadOfReadingOn) {
  WireWriter w;
  w.u32(1000);  // a text length with no text behind it
  WireReader text(w.bytes());
  EXPECT_THROW(text.text(), platform::WireError);
  WireReader blob(w.bytes());
  EXPECT_THROW(blob.blob(), platform::WireError);
  // One byte short of the four a u32 needs.
  WireReader scalar(w.bytes().data(), 3);
  EXPECT_THROW(scalar.u32(), platform::WireError);
}

}  // namespace
