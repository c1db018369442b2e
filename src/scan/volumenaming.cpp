// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/volumenaming.h"

#include "app/asciicase.h"
#include "platform/dirlist.h"
#include "platform/paths.h"

// Must come before the include: pcre2.h needs it to map the plain pcre2_ names to the functions
// for 8-bit text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <vector>

namespace quillet {

namespace {

// One compiled caseless pattern, shared read-only between threads.
class Pattern {
public:
    // A pattern that does not compile leaves m_code null, and Match then finds nothing.
    explicit Pattern(const char* source)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                               &error, &offset, nullptr);
    }
    ~Pattern() { pcre2_code_free(m_code); }
    // The object owns the compiled code; a copy would free it a second time.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The captured groups (group 0 first) when the pattern matches somewhere in text.
    std::optional<std::vector<std::string>> Match(const std::string& text) const
    {
        if (!m_code)
            return std::nullopt;
        // Match data is written during a match, so each call makes its own. This is what lets
        // threads share one Pattern.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(m_code, nullptr), &pcre2_match_data_free);
        if (!data)
            return std::nullopt;
        const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                   data.get(), nullptr);
        // Negative values cover both no match and a matching error.
        if (rc < 0)
            return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        std::vector<std::string> groups;
        // `rc` is one more than the highest group that took part, so trailing unset groups are
        // missing from the result and callers check its size. Offsets come in start and end pairs:
        // "a.part03.rar" gives 0-12, 0-1 and 6-8, hence the whole name, "a" and "03".
        for (int i = 0; i < rc; ++i) {
            if (ovector[2 * i] == PCRE2_UNSET)
                groups.emplace_back();
            else
                groups.push_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
        }
        return groups;
    }

private:
    pcre2_code* m_code = nullptr;
};

// As in the functions below, the static is compiled on first use, and the language makes that safe
// between threads.
const Pattern& OldStyleVolume()
{
    static const Pattern pattern(R"(.*\.r[0-9]+$)");
    return pattern;
}

// At least three digits are needed: "x.001" and "x.1234" match, "x.01" does not.
const Pattern& SplitVolume()
{
    static const Pattern pattern(R"(.*\.[0-9][0-9][0-9]+$)");
    return pattern;
}

// The lazy base leaves the dot before "part" to the optional `\.?`; a greedy one would keep it.
// "set.part03.rar" and "setpart03.rar" both give "set" and "03".
const Pattern& NewStyleVolumeParts()
{
    static const Pattern pattern(R"((.*?)\.?part([0-9]+)\.rar$)");
    return pattern;
}

const Pattern& OldStyleVolumeBase()
{
    static const Pattern pattern(R"((.*?)\.r[0-9]+$)");
    return pattern;
}

const Pattern& SplitVolumeBase()
{
    static const Pattern pattern(R"((.*?)\.[0-9][0-9][0-9]+$)");
    return pattern;
}

} // namespace

// Something must stand before the ending, so a bare ".zip" does not count. A lone ".gz" is not
// listed, only ".tar.gz".
bool IsOtherArchiveName(const std::string& name)
{
    static const char* const kEndings[] = {".ZIP",    ".ZIPX",    ".7Z",      ".TAR",    ".TGZ",     ".TBZ",
                                           ".TBZ2",   ".TXZ",     ".TZST",    ".TAR.GZ", ".TAR.BZ2", ".TAR.XZ",
                                           ".TAR.ZST", ".TAR.LZ4"};
    const std::string upper = AsciiUppered(name);
    for (const std::string ending : kEndings)
        if (upper.size() > ending.size() && upper.ends_with(ending))
            return true;
    return false;
}

// Expects a bare name, as a dot in a folder's name would be found too. "a.tar.gz" gives "GZ"; no
// dot, or a dot at the end, gives an empty string.
std::string UpperExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    return AsciiUppered(name.substr(dot + 1));
}

// "PAR" is also the answer for whatever matches nothing, such as "readme.txt", so it does not
// prove a recovery file; ScanDir checks the extension itself for those.
std::string ClassifyFile(const std::string& name)
{
    const std::string ext = UpperExtension(name);
    if (ext == "RAR")
        return "RAR";
    if (OldStyleVolume().Match(name))
        return "RAR";
    if (SplitVolume().Match(name))
        return "RAR";
    if (IsOtherArchiveName(name))
        return "RAR";
    if (ext == "SFV" || ext == "MD5")
        return "SFV";
    return "PAR";
}

// The part pattern goes first, because such names also end in ".rar" and would otherwise come back
// unchanged. The number keeps its width: "a.part12.rar" gives "a.part01.rar". Further down,
// "a.r05" gives "a.rar" and "a.005" gives "a.001".
std::string FirstVolumeName(const std::string& name)
{
    if (const auto m = NewStyleVolumeParts().Match(name); m && m->size() >= 3) {
        const std::string& digits = (*m)[2];
        return (*m)[1] + ".part" + std::string(digits.size() - 1, '0') + "1" + ".rar";
    }
    if (UpperExtension(name) == "RAR")
        return name;
    if (const auto m = OldStyleVolumeBase().Match(name); m && m->size() >= 2)
        return (*m)[1] + ".rar";
    if (const auto m = SplitVolumeBase().Match(name); m && m->size() >= 2)
        return (*m)[1] + ".001";
    return name;
}

} // namespace quillet

namespace quillet {

// The name with this volume's own width stays in front, then come the narrower ones from one digit
// up: "a.part010.rar" gives part001, part1 and part01.
std::vector<std::string> FirstVolumeCandidates(const std::string& name)
{
    // Volumes are numbered with as many digits as the last one needs (part1 ... part10) or with a
    // fixed width (part01 ... part10): the first volume has at most as many digits as this one.
    std::vector<std::string> candidates{FirstVolumeName(name)};
    if (const auto m = NewStyleVolumeParts().Match(name); m && m->size() >= 3)
        for (std::size_t width = 1; width < (*m)[2].size(); ++width)
            candidates.push_back((*m)[1] + ".part" + std::string(width - 1, '0') + "1.rar");
    return candidates;
}

// Tries exact names first and lists the directory only when none exists, to find one that differs
// in case. `directory` must end with a separator. When nothing is found the computed name is
// returned, so the result need not exist.
std::string FirstVolumeNameOnDisk(const std::string& directory, const std::string& name)
{
    const std::vector<std::string> candidates = FirstVolumeCandidates(name);
    const std::string& first = candidates.front();
    if (first == name)
        return first;
    for (const std::string& candidate : candidates)
        if (PathExists(directory + candidate))
            return candidate;
    const DirListing listing = ListDirectory(directory);
    // Candidates form the outer loop so that their order decides, not that of the listing.
    for (const std::string& candidate : candidates)
        for (const DirEntry& entry : listing.entries)
            if (!entry.isDirectory && EqualsIgnoringCase(entry.name, candidate))
                return entry.name;
    return first;
}

} // namespace quillet
