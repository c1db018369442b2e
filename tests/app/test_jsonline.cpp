// SPDX-License-Identifier: GPL-3.0-or-later
// JSON lines built from byte texts.
#include "app/jsonline.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace quillet::test {
namespace {

TEST(JsonLine, TextsAreWrittenSoEveryLineParses)
{
    struct Case {
        std::string text;
        // A byte that is not part of valid UTF-8 appears in the parsed value as a backslash, an x
        // and two upper-case hex digits, so E9 reads as the four characters \xE9.
        std::string shown; // the field's value once parsed
        // Lower-case hex of the whole text, not only of its bad bytes: "cut " followed by E2 82
        // gives 63757420e282, where 63757420 is "cut ".
        std::string bytes; // the "Bytes" field, empty when there is none
    };
    const Case cases[] = {
        {"plain.par2", "plain.par2", ""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", ""},
        {"quote\" back\\ tab\t nl\n", "quote\" back\\ tab\t nl\n", ""},
        {std::string("nul\0x", 5), std::string("nul\0x", 5), ""},
        {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9", "6c6174696e3120e974e9"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF", "6f7665726c6f6e6720c0af"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80", "737572726f6761746520eda080"},
        {"cut \xe2\x82", "cut \\xE2\\x82", "63757420e282"},
        {"above \xf4\x90\x80\x80", "above \\xF4\\x90\\x80\\x80", "61626f766520f4908080"},
    };
    for (const Case& c : cases) {
        const std::string line = JsonLine().Text("name", c.text).Number("percent", 45.5).Finish();
        // A raw newline would split one record in two, so the newlines inside the texts have to
        // arrive escaped.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_EQ(object.value("name").toString().toStdString(), c.shown) << line;
        EXPECT_EQ(object.value("percent").toDouble(), 45.5) << line;
        // Qt gives an empty string for a key that is absent, so valid texts match their empty
        // expectation without the field.
        EXPECT_EQ(object.value("nameBytes").toString().toStdString(), c.bytes) << line;
        EXPECT_EQ(IsWellFormedUtf8(c.text), c.bytes.empty()) << line;
    }
}

} // namespace
} // namespace quillet::test
