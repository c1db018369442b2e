#include "app/jsonline.h"

#include "platform/paths.h"

#include <cmath>
#include <cstdio>

namespace quillet {

namespace {

// The length of the well-formed sequence at the start of `text`, 0 when there is none.
std::size_t SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else
        return 0;
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// A JSON string of well-formed UTF-8 text.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else
            quoted += c;
    }
    return quoted + "\"";
}

std::string Hex(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

} // namespace

bool IsWellFormedUtf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = SequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

void JsonLine::Key(std::string_view key)
{
    if (m_body.size() > 1)
        m_body += ',';
    m_body += Quoted(key);
    m_body += ':';
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view value)
{
    Key(key);
    if (IsWellFormedUtf8(value)) {
        m_body += Quoted(value);
        return *this;
    }
    m_body += Quoted(EscapeForDisplay(value)); // escaped display text is well-formed UTF-8
    Key(std::string(key) + "Bytes");
    m_body += Quoted(Hex(value));
    return *this;
}

JsonLine& JsonLine::Number(std::string_view key, double value)
{
    Key(key);
    if (!std::isfinite(value))
        value = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    // Independent of the process locale: a decimal comma would not parse.
    for (char* c = text; *c; ++c)
        if (*c == ',')
            *c = '.';
    m_body += text;
    return *this;
}

JsonLine& JsonLine::Integer(std::string_view key, long long value)
{
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value)
{
    Key(key);
    m_body += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json)
{
    Key(key);
    m_body += json;
    return *this;
}

} // namespace quillet
