// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/jsonline.h"

#include "platform/paths.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>

namespace quillet {

namespace {

// The length of the well-formed sequence at the start of `text`, 0 when there is none.
std::size_t SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs at least one byte of text; IsWellFormedUtf8 calls this only while some is left.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The range allowed for the second byte. Some leads narrow it below, while third and fourth
    // bytes take the full 0x80..0xBF. For example E0 80 80 is refused because 0x80 is under the
    // 0xA0 that E0 demands.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes. They, stray
    // continuation bytes and leads above 0xF4 end in the last branch and give 0.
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
    // The size is tested first, so a sequence cut off at the end of the text gives 0 before
    // byte(1) is read past it.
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
        // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and be
        // escaped as control characters.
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

// Two lowercase digits per byte, high half first: the byte 0xE9 gives "e9".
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

// "2026-12-15T15:10:35.123Z"
std::string UtcTimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the fraction belongs to the second it
    // is printed with.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // gmtime_r fills this local struct instead of a shared static one, so threads can stamp at the
    // same time.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

// Steps over one sequence at a time and stops at the first bad one. An empty text is well-formed.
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

// The body starts as "{", so a size above 1 means that a field is already there and a comma is
// due. The caller must append exactly one value right after this. A repeated key is not noticed.
void JsonLine::Key(std::string_view key)
{
    if (m_body.size() > 1)
        m_body += ',';
    m_body += Quoted(key);
    m_body += ':';
}

// A value of the bytes 61 FF under "name" gives a "name" field with the display form, then
// "nameBytes":"61ff".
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

// Both arrays are built in one pass, so an index means the same text in each: a good text followed
// by the single byte FF gives [null,"ff"] as the second array. That array is dropped when every
// text is well-formed.
JsonLine& JsonLine::TextList(std::string_view key, const std::vector<std::string>& values)
{
    Key(key);
    std::string bytes = "[";
    bool anyBytes = false;
    m_body += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        const char* comma = i == 0 ? "" : ",";
        m_body += comma;
        bytes += comma;
        if (IsWellFormedUtf8(values[i])) {
            m_body += Quoted(values[i]);
            bytes += "null";
        } else {
            m_body += Quoted(EscapeForDisplay(values[i]));
            bytes += Quoted(Hex(values[i]));
            anyBytes = true;
        }
    }
    m_body += ']';
    if (anyBytes) {
        Key(std::string(key) + "Bytes");
        m_body += bytes + "]";
    }
    return *this;
}

// JSON has no notation for NaN or infinity, so these are written as 0. Six significant digits are
// kept: 1234567 becomes 1.23457e+06.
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

// Writes every digit, so large counts stay exact where Number would round them.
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

// Nothing is checked or quoted here: json must be one complete value without line breaks, or the
// whole line no longer parses.
JsonLine& JsonLine::Raw(std::string_view key, std::string_view json)
{
    Key(key);
    m_body += json;
    return *this;
}

} // namespace quillet
