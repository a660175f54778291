// The creator ID codec (both directions, through the exports and the
// internal functions), the two list searches and the ID-list fill.
#include "creator/creator_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tolvane::creator {
namespace {

// A buffer pre-filled with a marker, to tell written bytes from untouched.
struct MarkedBuffer {
  // Longer than the 5 bytes a conversion writes, so an overrun lands in bytes that can be checked.
  char bytes[16];
  MarkedBuffer() { std::memset(bytes, '#', sizeof bytes); }
  // A written '#' would pass as untouched, so the IDs tried with this check contain no such byte.
  bool untouched() const {
    for (char c : bytes)
      if (c != '#') return false;
    return true;
  }
};

TEST(CreatorIdToText, WritesFourCharactersAndNulLeavingSizeAlone) {
  struct Case {
    uint32_t id;
    const char* text;
  };
  // The bytes are copied as they are, with no sign involved. 0x616262E9 therefore gives "abb\xE9",
  // although the text that converts to this ID is "abc\xE9".
  const Case cases[] = {
      {0x61626364u, "abcd"},
      {0x41424344u, "ABCD"},
      {0x01010101u, "\x01\x01\x01\x01"},
      {0xFFFFFFFFu, "\xFF\xFF\xFF\xFF"},
      {0x616262E9u, "abb\xE9"},
      {0x80FE7F20u, "\x80\xFE\x7F "},
  };
  for (const Case& c : cases) {
    // 5 is the exact minimum. The capacity counts in full here: 65536 is accepted, while the
    // string value getters would take it as 0.
    for (int32_t size : {5, 8, 1 << 16, 0x7FFFFFFF}) {
      MarkedBuffer buf;
      int32_t sizeValue = size;
      ASSERT_EQ(0, TvConvertCreatorIDToString(c.id, buf.bytes, &sizeValue)) << std::hex << c.id;
      // Compares five bytes, so the NUL is checked along with the characters.
      EXPECT_EQ(0, std::memcmp(buf.bytes, c.text, 5)) << std::hex << c.id;
      EXPECT_EQ('#', buf.bytes[5]) << "wrote more than 5 bytes";
      EXPECT_EQ(size, sizeValue);
    }
  }
}

TEST(CreatorIdToText, RefusesSmallBuffersZeroBytesAndNullsWithoutWriting) {
  struct Case {
    uint32_t id;
    int32_t size;
    int32_t expected;
  };
  // The zero byte is tried in each of the four positions. The last row breaks both rules at once
  // and shows that the capacity is checked before the ID.
  const Case cases[] = {
      {0x61626364u, 4, TVERR_BUFFER_TOO_SMALL},
      {0x61626364u, 0, TVERR_BUFFER_TOO_SMALL},
      {0x61626364u, -5, TVERR_BUFFER_TOO_SMALL},
      {0x61006364u, 5, TVERR_BAD_CREATOR},
      {0x61006364u, 100, TVERR_BAD_CREATOR},
      {0x00626364u, 5, TVERR_BAD_CREATOR},
      {0x61626300u, 5, TVERR_BAD_CREATOR},
      {0x61620064u, 8, TVERR_BAD_CREATOR},
      {0u, 5, TVERR_BAD_CREATOR},
      {0x61006364u, 4, TVERR_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    MarkedBuffer buf;
    int32_t sizeValue = c.size;
    EXPECT_EQ(c.expected, TvConvertCreatorIDToString(c.id, buf.bytes, &sizeValue))
        << std::hex << c.id << " size " << std::dec << c.size;
    EXPECT_TRUE(buf.untouched());
    EXPECT_EQ(c.size, sizeValue);
  }
  MarkedBuffer buf;
  int32_t size = 5;
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvConvertCreatorIDToString(0x61626364u, nullptr, &size));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvConvertCreatorIDToString(0x61626364u, buf.bytes, nullptr));
  EXPECT_TRUE(buf.untouched());
}

TEST(TextToCreatorId, CountsEachCharacterAsSigned) {
  struct Case {
    const char* text;
    uint32_t id;
  };
  // Signed arithmetic by example: 0xE9 counts as -23, and 0x61626300 - 23 is 0x616262E9. In the
  // top byte the borrow drops out of the 32 bits, so "\xE9" before "abc" keeps its 0xE9. Some
  // literals are split because a hex escape would otherwise take in the letters after it.
  const Case cases[] = {
      {"abcd", 0x61626364u},
      {"ABCD", 0x41424344u},
      {"abc\xE9", 0x616262E9u},
      {"\xFF\xFF\xFF\xFF", 0xFEFEFEFFu},
      {"\x80\x80\x80\x80", 0x7F7F7F80u},
      {"a\x80"
       "bc",
       0x60806263u},
      {"\xE9"
       "abc",
       0xE9616263u},
      {"\x7F\x7F\x7F\x7F", 0x7F7F7F7Fu},
  };
  for (const Case& c : cases) {
    // A marker that none of the texts converts to, so a result that was not written would show.
    uint32_t id = 0x12345678u;
    EXPECT_EQ(0, TvConvertStringToCreatorID(c.text, &id)) << c.text;
    EXPECT_EQ(c.id, id) << c.text;
  }
}

TEST(TextToCreatorId, RefusesTextsNotFourLongAndKeepsTheResult) {
  for (const char* text : {"", "a", "abc", "abcde", "abcdefgh"}) {
    uint32_t id = 0x12345678u;
    EXPECT_EQ(TVERR_BAD_CREATOR, TvConvertStringToCreatorID(text, &id)) << '"' << text << '"';
    EXPECT_EQ(0x12345678u, id);
  }
  uint32_t id = 0x12345678u;
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvConvertStringToCreatorID(nullptr, &id));
  EXPECT_EQ(0x12345678u, id);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvConvertStringToCreatorID("abcd", nullptr));
}

TEST(TextToCreatorId, ReadsNoFurtherThanTheFifthCharacter) {
  // Five characters and no NUL: the conversion must stop at the fifth.
  const char unterminated[5] = {'a', 'b', 'c', 'd', 'e'};
  uint32_t id = 7;
  // The length loop tests its limit of five before it reads the next character, so it stops with a
  // length of 5 and the text is refused as too long.
  EXPECT_EQ(TVERR_BAD_CREATOR, textToCreatorId(unterminated, &id));
  EXPECT_EQ(7u, id);
}

TEST(CreatorCodec, TextsBelow0x80RoundTrip) {
  // Characters below 0x80 count as positive numbers and borrow nothing from their neighbours, so
  // both directions agree on them.
  for (const char* text : {"abcd", "wxyz", "Tv01", " ~!@"}) {
    uint32_t id = 0;
    ASSERT_EQ(0, textToCreatorId(text, &id));
    char back[5];
    const int32_t size = 5;
    ASSERT_EQ(0, creatorIdToText(id, back, &size));
    EXPECT_STREQ(text, back);
  }
}

// Builds a list record from readable text. The record starts out zeroed and at most 255 characters
// are copied, so the name stays NUL-terminated. The index stays 0, which does no harm because
// neither the searches nor the fill read it.
ConduitRecord record(const char* text, uint32_t kind, const char* name) {
  ConduitRecord r{};
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(0, textToCreatorId(text, &r.creator));
  r.kind = kind;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

TEST(CreatorSearch, FindsTheFirstPositionBelowTheCount) {
  // The searches below pass a count of 3, which puts "qqqq" in the array but outside the list.
  ConduitRecord list[4] = {record("wxyz", 0, "Component0"), record("abcd", 1, "Application0"),
                           record("abc\xE9", 0, "Component1"), record("qqqq", 0, "Component2")};
  EXPECT_EQ(0, indexOfCreatorText("wxyz", list, 3));
  EXPECT_EQ(1, indexOfCreatorText("abcd", list, 3));
  EXPECT_EQ(2, indexOfCreatorText("abc\xE9", list, 3));
  EXPECT_EQ(2, indexOfCreatorId(0x616262E9u, list, 3));
  // Records at and beyond the count are not looked at.
  EXPECT_EQ(TVERR_NOT_FOUND, indexOfCreatorText("qqqq", list, 3));
  EXPECT_EQ(TVERR_NOT_FOUND, indexOfCreatorText("nope", list, 3));
  EXPECT_EQ(TVERR_NOT_FOUND, indexOfCreatorId(list[0].creator, list, 0));
  // The loop runs while the position is below the count, so a count of 0 or -1 ends it before any
  // record is read.
  EXPECT_EQ(TVERR_NOT_FOUND, indexOfCreatorId(list[0].creator, list, -1));
  EXPECT_EQ(TVERR_NOT_FOUND, indexOfCreatorId(list[0].creator, nullptr, 3));
}

TEST(CreatorSearch, ConversionFailuresComeBeforeAnySearch) {
  ConduitRecord list[1] = {record("abcd", 0, "Component0")};
  // With a count of 0 a search could only answer "not found", so the bad-creator code must come
  // from the conversion.
  EXPECT_EQ(TVERR_BAD_CREATOR, indexOfCreatorText("ab", list, 0));
  EXPECT_EQ(TVERR_BAD_CREATOR, indexOfCreatorText("ab", list, 1));
  EXPECT_EQ(TVERR_BAD_CREATOR, indexOfCreatorText("abcde", list, 1));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, indexOfCreatorText(nullptr, list, 1));
}

// Holds three records and five marked entries. The two spare entries show whether a fill writes
// past the count.
class IdListFill : public testing::Test {
 protected:
  void SetUp() override {
    list_[0] = record("wxyz", KIND_COMPONENT, "Component0");
    list_[1] = record("abcd", KIND_APPLICATION, "Application0");
    // These bytes do not come back as they went in: the ID is 0xFEFEFEFF, and the fill writes that
    // ID's bytes.
    list_[2] = record("\xFF\xFF\xFF\xFF", KIND_COMPONENT, "Component1");
    std::memset(entries_, '#', sizeof entries_);
  }
  // Looks at the raw bytes of the entry, so a change to the kind is noticed as well as one to the
  // text.
  bool entryUntouched(int i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(&entries_[i]);
    for (size_t b = 0; b < sizeof(CreatorListEntry); ++b)
      if (p[b] != '#') return false;
    return true;
  }
  ConduitRecord list_[3];
  CreatorListEntry entries_[5];
};

TEST_F(IdListFill, TooSmallACapacityWritesNothingAndTellsTheCount) {
  // 2 is one short of the three records. -1 is compared as a signed number, so it is too small and
  // not a huge capacity.
  for (int32_t capacity : {0, 2, -1}) {
    int32_t size = capacity;
    EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, fillCreatorIdList(entries_, &size, list_, 3));
    EXPECT_EQ(3, size);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(entryUntouched(i)) << i;
  }
  // Asking for the count with no array.
  int32_t size = 0;
  // The capacity is checked before the array pointer, which is what lets a caller ask for the
  // count without an array.
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, fillCreatorIdList(nullptr, &size, list_, 3));
  EXPECT_EQ(3, size);
}

TEST_F(IdListFill, FillsEveryRecordAndSetsTheSizeToTheCount) {
  for (int32_t capacity : {3, 5}) {
    // Puts the markers back, because the previous round has filled the first three entries.
    SetUp();
    int32_t size = capacity;
    ASSERT_EQ(0, fillCreatorIdList(entries_, &size, list_, 3));
    EXPECT_EQ(3, size);
    // Eight bytes cover the whole creator field: the text, its NUL and the three bytes that the
    // fill leaves alone.
    EXPECT_EQ(0, std::memcmp(entries_[0].creator, "wxyz\0###", 8));
    EXPECT_EQ(uint32_t{KIND_COMPONENT}, entries_[0].kind);
    EXPECT_EQ(0, std::memcmp(entries_[1].creator, "abcd\0###", 8));
    EXPECT_EQ(uint32_t{KIND_APPLICATION}, entries_[1].kind);
    // 0xFEFEFEFF, the ID that four 0xFF bytes convert to.
    EXPECT_EQ(0, std::memcmp(entries_[2].creator, "\xFE\xFE\xFE\xFF\0###", 8));
    EXPECT_TRUE(entryUntouched(3));
    EXPECT_TRUE(entryUntouched(4));
  }
}

TEST_F(IdListFill, AnIdWithAZeroByteLeavesItsCreatorFieldButTheFillGoesOn) {
  // The second of four ID bytes is 0, so this record has no text form. The fill ignores that
  // refusal, still writes the kind and goes on to the next record.
  list_[1].creator = 0x61006364u;
  int32_t size = 3;
  ASSERT_EQ(0, fillCreatorIdList(entries_, &size, list_, 3));
  EXPECT_EQ(0, std::memcmp(entries_[1].creator, "########", 8));
  EXPECT_EQ(uint32_t{KIND_APPLICATION}, entries_[1].kind);
  EXPECT_EQ(0, std::memcmp(entries_[2].creator, "\xFE\xFE\xFE\xFF\0###", 8));
}

TEST_F(IdListFill, EmptyListsAndNullPointers) {
  int32_t size = 0;
  EXPECT_EQ(0, fillCreatorIdList(entries_, &size, list_, 0));
  EXPECT_EQ(0, size);
  size = 4;
  // With nothing to write the array pointer does not matter, and the size drops from 4 to the
  // count, 0.
  EXPECT_EQ(0, fillCreatorIdList(nullptr, &size, list_, 0));
  EXPECT_EQ(0, size);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, fillCreatorIdList(entries_, nullptr, list_, 3));
  size = 3;
  // The capacity is sufficient this time, so the call gets as far as the check on the array
  // pointer.
  EXPECT_EQ(TVERR_NULL_ARGUMENT, fillCreatorIdList(nullptr, &size, list_, 3));
  EXPECT_EQ(3, size);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(entryUntouched(i)) << i;
}

}  // namespace
}  // namespace tolvane::creator
