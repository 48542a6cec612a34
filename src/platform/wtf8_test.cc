#include "platform/wtf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace varnel {
namespace {

TEST(Wtf8Test, SpellsEachKindOfCharacter) {
  struct Case {
    std::u16string utf16;
    std::string bytes;
  };
  const Case cases[] = {
      {u"C:\\sms", "C:\\sms"},
      {u"Zo\u0151", "Zo\xC5\x91"},  // two bytes
      {u"a\uFF3Cb",
       "a\xEF\xBC\xBC"
       "b"},                                           // fullwidth backslash: three bytes
      {u"\u77ED\u4FE1", "\xE7\x9F\xAD\xE4\xBF\xA1"},   // CJK
      {u"sms \U0001F4E8", "sms \xF0\x9F\x93\xA8"},     // beyond the BMP: one pair, four bytes
      {std::u16string(1, u'\xD800'), "\xED\xA0\x80"},  // a lone high surrogate
      {std::u16string(1, u'\xDFFF') + u"x", "\xED\xBF\xBFx"},  // a lone low surrogate
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToWtf8(c.utf16), c.bytes);
    EXPECT_EQ(Wtf8ToUtf16(c.bytes), c.utf16);
  }
}

TEST(Wtf8Test, NoByteOfACharacterBeyondAsciiIsASeparator) {
  // Every unit from 0x80 on, and every pair: their bytes are all 0x80 or more.
  for (char32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
    for (const char byte : Utf16ToWtf8(std::u16string(1, static_cast<char16_t>(unit)))) {
      ASSERT_GE(static_cast<unsigned char>(byte), 0x80U) << unit;
    }
  }
  for (const char byte : Utf16ToWtf8(u"\U0010FFFF\U00010000")) {
    ASSERT_GE(static_cast<unsigned char>(byte), 0x80U);
  }
}

TEST(Wtf8Test, AnySequenceOfUnitsComesBackUnchanged) {
  // Random units, surrogates and separators weighted in, as any name NTFS
  // allows. Seeded, so that a failure repeats.
  std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  const char16_t pool[] = {u'\\',   u':',    u'a',      u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF',
                           u'\x7F', u'\x80', u'\u07FF', u'\u0800', u'\uFFFF', u'\xE9'};
  for (int round = 0; round < 5000; ++round) {
    std::u16string text;
    const auto length = random() % 12;
    for (unsigned i = 0; i < length; ++i) {
      text += random() % 2 ? pool[random() % std::size(pool)] : static_cast<char16_t>(random());
    }
    ASSERT_EQ(Wtf8ToUtf16(Utf16ToWtf8(text)), text);
  }
}

TEST(Wtf8Test, BytesThatSpellNoCharacterReadAsReplacements) {
  EXPECT_EQ(Wtf8ToUtf16("\x80"), u"\uFFFD");
  EXPECT_EQ(Wtf8ToUtf16("a\xC0\xAF"
                        "b"),
            u"a\uFFFD\uFFFDb");                                             // overlong `/`
  EXPECT_EQ(Wtf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");                      // cut short
  EXPECT_EQ(Wtf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
  EXPECT_EQ(Wtf8ToUtf16("\xFF\\"), u"\uFFFD\\");
}

}  // namespace
}  // namespace varnel
