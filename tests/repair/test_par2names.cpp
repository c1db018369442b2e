// SPDX-License-Identifier: GPL-3.0-or-later
// Stored PAR 2.0 names as names here: UTF-16 from the Unicode packet, code page 1252 otherwise,
// and which name a file of the set goes by.
#include "repair/par2/par2names.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillet::test {
namespace {

// Checks the name conversions and the choice between names on literal bytes, without touching the
// disk: the tests pass the set of existing names in as a callback. FromUtf16 lets the tests write
// UTF-16 input as a plain byte list.
std::optional<std::string> FromUtf16(const std::vector<std::uint8_t>& bytes)
{
    return Utf16LeToUtf8(std::span(bytes));
}

TEST(Par2Names, Utf16BecomesUtf8UpToItsFirstZero)
{
    EXPECT_EQ(FromUtf16({'a', 0, 0xE5, 0x65, 0x2C, 0x67}), "a日本");
    // The first four bytes are the pair D83C DFB2, which combines to U+1F3B2.
    EXPECT_EQ(FromUtf16({0x3C, 0xD8, 0xB2, 0xDF, '.', 0, 0, 0, 'x', 0}), "🎲.") << "a pair, then padding";
    EXPECT_EQ(FromUtf16({'a', 0, 'b'}), "a") << "an odd last byte is padding";
    EXPECT_EQ(FromUtf16({0x3D, 0xD8, 'a', 0}), std::nullopt) << "a high surrogate alone";
    EXPECT_EQ(FromUtf16({0x32, 0xDE}), std::nullopt) << "a low surrogate alone";
}

TEST(Par2Names, Utf8IsToldFromCodePageBytes)
{
    for (const char* good : {"", "plain.txt", "Größe.bin", "日本", "🎲"})
        EXPECT_TRUE(IsWellFormedUtf8(good)) << good;
    // In order: a Latin-1 byte, a lead byte alone, an overlong slash, an encoded surrogate, a
    // value above U+10FFFF, and a stray continuation byte.
    for (const char* bad : {"Gr\xf6\xdf" "e", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(IsWellFormedUtf8(bad)) << bad;
}

TEST(Par2Names, CodePage1252DecodesEveryByteReversibly)
{
    EXPECT_EQ(Cp1252ToUtf8("Caf\xe9 \x80 \x9f"), "Café € Ÿ");
    // Code page 1252 leaves these five bytes undefined; they become the control characters of the
    // same number.
    EXPECT_EQ(Cp1252ToUtf8("\x81\x8d\x8f\x90\x9d"), "\u0081\u008d\u008f\u0090\u009d");
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b)
        seen.insert(Cp1252ToUtf8(std::string(1, static_cast<char>(b))));
    // 256 different results show that no two bytes share a translation.
    EXPECT_EQ(seen.size(), 256u);
}

TEST(Par2Names, TheFileGoesByItsUtf8NameUnlessOnlyTheStoredBytesAreThere)
{
    const std::string latin = "Caf\xe9";
    const std::string unicode = "日本";
    struct Case {
        std::string stored;
        const std::string* unicode;
        std::set<std::string> onDisk;
        std::string chosen;
    };
    // The stored bytes win just when they exist on disk and the UTF-8 name does not.
    const Case cases[] = {
        {"plain", nullptr, {}, "plain"},
        {latin, nullptr, {}, "Café"},
        {latin, nullptr, {"Café"}, "Café"},
        {latin, nullptr, {latin}, latin},
        {latin, nullptr, {latin, "Café"}, "Café"},
        {"??", &unicode, {}, "日本"},
        {"??", &unicode, {"??"}, "??"},
    };
    for (const Case& c : cases) {
        const std::string chosen =
            NameForFile(c.stored, c.unicode, [&](const std::string& name) { return c.onDisk.contains(name); });
        EXPECT_EQ(chosen, c.chosen) << c.stored;
    }
}

} // namespace
} // namespace quillet::test
