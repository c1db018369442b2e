// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settingsstore.h"

#include "app/asciicase.h"
#include "platform/paths.h"

#include <algorithm>
#include <initializer_list>

namespace quillet {

namespace {

// Longer texts do not fit the read buffer and read as the default. Paths may use all of PATH_MAX.
constexpr std::size_t kTextBufferSize = 4096;

std::string HistoryName(int index)
{
    return "LastMonitorDir" + std::to_string(index);
}

// Replaces every occurrence, resuming behind the inserted text so it is never rescanned.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Replacing "%s" at position 4 by "ab" resumes at 6. Without this step a replacement that
        // contains `what` would be found again forever.
        at += with.size();
    }
    return text;
}

// At most nine digits, so the value stays below 1000000000 and fits 32 bits. Signs, blanks and an
// empty text are refused.
bool IsWholeNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsOneOf(const std::string& text, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&text](const char* name) { return text == name; });
}

// A text value whose form is fixed: what it may be, and what is used when it is something else.
struct TextRule {
    const char* name;
    const char* fallback;               // when nothing is stored
    // When this list is not empty it alone decides, and `valid` is not asked.
    std::vector<const char*> choices;   // a list of names, or
    bool (*valid)(const std::string&);  // what a free text must be
    // Can differ from the fallback: with DoneScan, nothing stored means "Restart", but an unknown
    // text means "Do Nothing".
    const char* usedWhenBad;
    const char* expected; // how the problem line describes a good value
};

bool AnyText(const std::string&)
{
    return true;
}

// A fallback passes through the same interpretation as a stored text, so each must satisfy its own
// rule.
const TextRule kTextRules[] = {
    {"RestartDelay", "300", {}, [](const std::string& t) { return t.empty() || IsWholeNumber(t); }, "300",
     "a whole number of seconds or nothing"},
    {"Priority", "Normal", {"Realtime", "High", "Above Normal", "Normal", "Below Normal", "Idle"}, AnyText, "Normal",
     "one of Realtime, High, Above Normal, Normal, Below Normal, Idle"},
    // An action nobody recognises does nothing, as it always did: not a restart or a shutdown.
    {"DoneScan", "Restart", {"Restart", "Do Nothing", "Beep", "Shutdown System", "Close Quillet"}, AnyText,
     "Do Nothing", "one of Restart, Do Nothing, Beep, Shutdown System, Close Quillet"},
    {"CheckForNewVersion", "Weekly", {"Weekly", "Monthly", "Yearly", "Never"}, AnyText, "Weekly",
     "one of Weekly, Monthly, Yearly, Never"},
    {"WatchSettleSeconds", "30", {}, IsWholeNumber, "30", "a whole number of seconds"},
    {"NestedArchiveDepth", "1", {}, IsWholeNumber, "1", "a whole number of levels"},
    {"ForceKernel", "", {}, [](const std::string& t) { return IsOneOf(t, {"", "scalar", "ssse3", "avx2", "avx512", "gfni"}); },
     "", "one of scalar, ssse3, avx2, avx512, gfni or nothing"},
    {"ObfuscatedScanLimitMB", "20480", {}, IsWholeNumber, "20480", "a whole number of megabytes"},
};

// A name without a rule gets one that accepts any text and falls back to an empty one. It is
// static because a reference to it is returned.
const TextRule& RuleFor(const char* name)
{
    for (const TextRule& rule : kTextRules) {
        // The view makes this compare characters; two plain char pointers would compare addresses.
        if (std::string_view(rule.name) == name)
            return rule;
    }
    static const TextRule kAnything{"", "", {}, AnyText, "", ""};
    return kAnything;
}

// The name a stored text stands for, found as the options page finds it: the first name, from the
// second on and the first last, that begins with the text in any case.
std::optional<std::string> Choice(const std::string& text, const std::vector<const char*>& names)
{
    // An empty text begins every name and would otherwise select one.
    if (text.empty())
        return std::nullopt;
    const std::string lower = AsciiLowered(text);
    for (std::size_t step = 1; step <= names.size(); ++step) {
        // With six names the indexes run 1, 2, 3, 4, 5 and then 0, as 6 % 6 is 0.
        const std::string name = names[step % names.size()];
        // A search backwards from position 0 can match only at the start: "below" finds "Below
        // Normal", while a text longer than the name finds nothing.
        if (AsciiLowered(name).rfind(lower, 0) == 0)
            return name;
    }
    return std::nullopt;
}

// The value a stored text gives, or nothing when it cannot be used.
std::optional<std::string> Interpreted(const TextRule& rule, const std::string& text)
{
    if (!rule.choices.empty())
        return Choice(text, rule.choices);
    if (rule.valid(text))
        return text;
    return std::nullopt;
}

// Every boolean with its default.
const std::pair<const char*, bool> kBooleans[] = {
    {"UseRecycleBin", true},      {"DeleteWhenDone", true},       {"MinSysTray", true},
    {"RecurseMonitorDir", true},  {"MoveNonRar", true},           {"DeleteDirsWhenDone", true},
    {"EmptyDirsUseRecycleBin", true}, {"KeepWorkItemInFocus", true}, {"CloseToTray", true},
    {"AskVerifyOnly", true},      {"WatchMonitorDir", false},     {"Notify", true},
};

// Case is ignored but blanks are not: "Yes" gives true and " yes" gives nothing. No value is kept
// apart from false, so each caller can choose its own default.
std::optional<bool> BoolFromText(const std::string& text)
{
    const std::string lower = AsciiLowered(text);
    if (IsOneOf(lower, {"false", "0", "no", "off"}))
        return false;
    if (IsOneOf(lower, {"true", "1", "yes", "on"}))
        return true;
    return std::nullopt;
}

std::string Problem(const std::string& name, const std::string& value, const std::string& expected,
                    const std::string& used)
{
    return "The setting " + name + "=\"" + EscapeForDisplay(value) + "\" is not " + expected + "; " + used +
           " is used instead.";
}

} // namespace

SettingsStore::SettingsStore(std::string path)
    : m_file(std::move(path))
{
}

// The fallback serves both a missing value and one that is no boolean.
bool SettingsStore::ReadBool(const char* name, bool fallback) const
{
    const auto text = m_file.ReadText(name);
    if (!text)
        return fallback;
    return BoolFromText(*text).value_or(fallback);
}

void SettingsStore::WriteBool(const char* name, bool value) const
{
    m_file.WriteText(name, value ? "true" : "false");
}

std::string SettingsStore::ReadText(const char* name, const char* fallback) const
{
    auto text = m_file.ReadText(name);
    // The extra one counts a terminator: 4095 bytes are still read, 4096 give the fallback.
    if (!text || text->size() + 1 > kTextBufferSize)
        return fallback;
    return *text;
}

// Gives the listed spelling, not the stored one: "idle" under Priority reads as "Idle". "12x"
// under WatchSettleSeconds is refused and reads as "30".
std::string SettingsStore::ReadChecked(const char* name) const
{
    const TextRule& rule = RuleFor(name);
    return Interpreted(rule, ReadText(name, rule.fallback)).value_or(rule.usedWhenBad);
}

// Looks at the stored texts directly, since the checked readers have already replaced what is bad.
// A value that is not stored is no problem, as its default applies.
std::vector<std::string> SettingsStore::SettingProblems() const
{
    std::vector<std::string> problems;
    for (const auto& [name, fallback] : kBooleans) {
        const auto text = m_file.ReadText(name);
        if (text && !BoolFromText(*text))
            problems.push_back(Problem(name, *text, "true or false", fallback ? "true" : "false"));
    }
    for (const TextRule& rule : kTextRules) {
        const auto text = m_file.ReadText(rule.name);
        if (text && !Interpreted(rule, *text)) {
            // An empty replacement would show as a pair of quotes, so the line says "nothing".
            const std::string used = *rule.usedWhenBad ? std::string("\"") + rule.usedWhenBad + "\"" : "nothing";
            problems.push_back(Problem(rule.name, *text, rule.expected, used));
        }
    }
    // Checked apart from the table because it depends on what is on the disk now, not on the form
    // of the text. An empty setting means that no file is wanted.
    const std::string passwords = PasswordFile();
    if (!passwords.empty() && (!PathExists(passwords) || IsDirectory(passwords)))
        problems.push_back(Problem("PasswordFile", passwords, "a file that exists", "no password file"));
    return problems;
}

void SettingsStore::WriteText(const std::string& name, const std::string& value) const
{
    m_file.WriteText(name, value);
}

// A directory given for this run hides the stored one, even when it is empty. It is returned as a
// copy made under the lock, since another thread may reset it; the file is read after the lock is
// released.
std::string SettingsStore::MonitorDir() const
{
    {
        std::lock_guard lock(m_runMutex);
        if (m_runMonitorDir)
            return *m_runMonitorDir;
    }
    return ReadText("MonitorDir", "");
}

void SettingsStore::SetMonitorDir(const std::string& v)
{
    {
        std::lock_guard lock(m_runMutex);
        // Without this the run's directory would go on hiding the value stored below.
        m_runMonitorDir.reset();
    }
    WriteText("MonitorDir", v);
}

// Kept in memory alone, so the stored directory is untouched.
void SettingsStore::SetRunMonitorDir(const std::string& v)
{
    std::lock_guard lock(m_runMutex);
    m_runMonitorDir = v;
}

// Stops at the first slot that is missing, empty or too long, so the entries must fill the slots
// from 0 without a gap; whatever lies behind a gap is not seen.
std::vector<std::string> SettingsStore::ReadHistory() const
{
    std::vector<std::string> entries;
    for (int i = 0; i < kHistorySize; ++i) {
        const auto text = m_file.ReadText(HistoryName(i));
        if (!text || text->empty() || text->size() + 1 > kTextBufferSize)
            break;
        entries.push_back(*text);
    }
    return entries;
}

// Two entries written over four stored ones set slots 0 and 1 and empty 2 and 3. If those two kept
// their texts, ReadHistory would list them behind the new entries.
void SettingsStore::WriteHistory(const std::vector<std::string>& entries) const
{
    std::vector<std::pair<std::string, std::string>> values;
    int index = 0;
    for (const auto& entry : entries)
        values.emplace_back(HistoryName(index++), entry);
    // Only entries that hold a directory are emptied: values never written stay absent.
    for (; index < kHistorySize; ++index) {
        const auto stored = m_file.ReadText(HistoryName(index));
        if (stored && !stored->empty())
            values.emplace_back(HistoryName(index), "");
    }
    // Handed over in a single call, and skipped when there is nothing to change, as when an empty
    // history is cleared.
    if (!values.empty())
        m_file.WriteTexts(values);
}

void SettingsStore::ClearHistory() const
{
    WriteHistory({});
}

std::optional<std::uint32_t> SettingsStore::ReadNumber(const std::string& name) const
{
    return m_file.ReadNumber(name);
}

void SettingsStore::WriteNumber(const std::string& name, std::uint32_t value) const
{
    m_file.WriteNumber(name, value);
}

// Makes a name fit as one path component: "a/b" becomes "a_b". The names that mean a directory
// itself or its parent, and the empty name, become "_".
std::string SafePathPart(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return "_";
    std::string safe = name;
    for (char& c : safe)
        if (c == '/')
            c = '_';
    return safe;
}

std::string ExpandPathTemplate(const std::string& pattern, const std::string& fileName,
                               const std::string& relativePath, const std::string& monitorDir)
{
    // Only the file name is reduced to one component; the two directories keep their slashes
    // because they may span levels. "%m/%d/%s" with "/data", "new" and "a.rar" gives
    // "/data/new/a.rar".
    std::string result = ReplaceAll(pattern, "%s", SafePathPart(fileName));
    result = ReplaceAll(result, "%d", relativePath);
    return ReplaceAll(result, "%m", monitorDir);
}

} // namespace quillet
