#pragma once

#include <string>
#include <string_view>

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
    // The object, without a line end.
    std::string Finish() const { return m_body + "}"; }

private:
    void Key(std::string_view key);

    std::string m_body = "{";
};

bool IsWellFormedUtf8(std::string_view text);

} // namespace quillet
