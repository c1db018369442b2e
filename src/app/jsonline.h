// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One JSON object on one line, built field by field. Texts are bytes: a text that is well-formed
// UTF-8 is written as it is; any other is written in its escaped display form, and its exact bytes
// follow in hexadecimal under the field's name + "Bytes", so that every line parses and nothing is
// lost.
class JsonLine {
public:
    JsonLine& Text(std::string_view key, std::string_view value);
    JsonLine& Number(std::string_view key, double value);
    JsonLine& Integer(std::string_view key, long long value);
    JsonLine& Bool(std::string_view key, bool value);
    // A value that is already JSON (an array or object built elsewhere), written as it is.
    JsonLine& Raw(std::string_view key, std::string_view json);
    // An array of texts; when any is not well-formed UTF-8, an array under the field's name +
    // "Bytes" follows with the hexadecimal bytes of those, null for the others.
    JsonLine& TextList(std::string_view key, const std::vector<std::string>& values);
    // The object, without a line end.
    std::string Finish() const { return m_body + "}"; }

private:
    void Key(std::string_view key);

    std::string m_body = "{";
};

bool IsWellFormedUtf8(std::string_view text);

// The current time in UTC, ISO 8601 with milliseconds: "2026-12-15T15:10:35.123Z".
std::string UtcTimeStamp();

} // namespace quillet
