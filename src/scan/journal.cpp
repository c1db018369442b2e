// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/journal.h"

#include "app/tracelog.h"
#include "platform/dirhandle.h"
#include "platform/dirlist.h"
#include "platform/filesync.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "platform/trash.h"

#include <cstdio>
#include <sstream>

namespace quillet {

namespace {

constexpr const char* kJournalSuffix = ".quillet-journal";

// Tag "a" gives ".a.quillet-journal", the form IsJournalName looks for when interrupted changes
// are finished.
std::string JournalName(const std::string& tag)
{
    return "." + tag + kJournalSuffix;
}

// File names may contain spaces or newlines, which would break the journal's fields and lines; "a
// b" is stored as 612062. An empty string becomes "-", so that its field does not vanish when the
// line is read.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, so that bytes above 127 do not turn into negative indexes.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text.empty() ? "-" : text;
}

// Undoes Hex. A field missing from a line arrives as empty text and decodes to an empty name,
// which PlainName then refuses.
std::optional<std::string> FromHex(const std::string& text)
{
    if (text == "-")
        return std::string();
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// A name of one component: a journal never leads out of its directory.
bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string Encode(const std::vector<JournalStep>& steps)
{
    std::ostringstream out;
    for (const JournalStep& step : steps) {
        // A removal without an identity gets no line, as FinishJournals could not tell its file
        // from a later one of the same name. This is also why Decode's D steps carry an identity.
        if (step.kind == JournalStep::Kind::Rename) {
            out << "R " << Hex(step.name) << ' ' << Hex(step.newName) << '\n';
        } else if (step.identity) {
            const FileIdentity& id = *step.identity;
            out << "D " << Hex(step.name) << ' ' << id.device << ' ' << id.inode << ' ' << id.size << ' '
                << id.modifiedSeconds << ' ' << id.modifiedNanoseconds << '\n';
        }
    }
    return out.str();
}

// Each line stands alone: one that is malformed, of unknown kind or names something outside the
// directory is dropped, and the rest are still returned in order.
std::vector<JournalStep> Decode(const std::string& text)
{
    std::vector<JournalStep> steps;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        const auto plain = FromHex(name);
        if (!plain || !PlainName(*plain))
            continue;
        JournalStep step;
        step.name = *plain;
        if (kind == "R") {
            std::string newName;
            fields >> newName;
            const auto to = FromHex(newName);
            if (!to || !PlainName(*to))
                continue;
            step.kind = JournalStep::Kind::Rename;
            step.newName = *to;
        } else if (kind == "D") {
            FileIdentity id;
            // All five numbers must be read, because the identity is later compared as a whole
            // before anything is removed.
            if (!(fields >> id.device >> id.inode >> id.size >> id.modifiedSeconds >> id.modifiedNanoseconds))
                continue;
            step.identity = id;
        } else {
            continue;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace

// The length test asks for at least one tag character between the leading dot and the suffix, so
// "..quillet-journal" is refused.
bool IsJournalName(const std::string& name)
{
    const std::string suffix = kJournalSuffix;
    return name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix);
}

// Builds the journal under a partial name and renames it once complete, so the name FinishJournals
// looks for appears only with the full list of steps. False means no journal was put in place.
bool WriteJournal(const std::string& dir, const std::string& tag, const std::vector<JournalStep>& steps,
                  const std::string& root)
{
    DirHandle handle;
    if (OpenDirectoryBelow(root, dir, handle) != 0)
        return false;
    const std::string name = JournalName(tag);
    const std::string partial = PartialNameFor(name);
    RawFile file;
    if (file.OpenAt(handle, partial, RawFile::Mode::CreateNew, 0600) != 0)
        return false;
    file.LockExclusive();
    const std::string text = Encode(steps);
    // The order matters: were the rename to come before the sync, a crash could leave the final
    // name on missing contents. A name already taken makes the rename fail rather than lose the
    // older journal.
    if (file.WriteAll(text.data(), text.size()) != 0 || file.Sync() != 0
        || handle.RenameNoReplace(partial, name) != 0) {
        handle.Remove(partial);
        return false;
    }
    file.Close();
    // The rename is an entry in the directory, which needs its own sync to last through a crash.
    handle.Sync(dir);
    KillPointAfterStep();
    return true;
}

void RemoveJournal(const std::string& dir, const std::string& tag, const std::string& root)
{
    DirHandle handle;
    // Synced so the removal lasts; a journal that reappeared after a crash would have its steps
    // carried out again.
    if (OpenDirectoryBelow(root, dir, handle) == 0 && handle.Remove(JournalName(tag)) == 0)
        handle.Sync(dir);
}

// Carries out whatever steps remain of each journal in dir. Every step first checks the present
// state, so those done before the interruption are passed over and a second run can pick up where
// the first stopped.
int FinishJournals(const std::string& dir, bool toTrash, const std::string& root)
{
    int finished = 0;
    for (const DirEntry& entry : ListDirectory(dir).entries) {
        if (entry.isDirectory || entry.isLink || !IsJournalName(entry.name))
            continue;
        DirHandle handle;
        if (OpenDirectoryBelow(root, dir, handle) != 0)
            return finished;
        std::string text;
        if (RawFile raw; raw.OpenAt(handle, entry.name, RawFile::Mode::Read) == 0) {
            char buffer[4096];
            // Stops once about 1 MiB is held, which bounds the memory a large file under a
            // journal's name can take.
            for (ssize_t got; (got = raw.Read(buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
                text.append(buffer, static_cast<std::size_t>(got));
        }
        for (const JournalStep& step : Decode(text)) {
            EntryInfo info;
            if (step.kind == JournalStep::Kind::Rename) {
                // If the rename was done before the interruption, the old name is gone and the
                // step is skipped. A new name that is taken is left alone.
                if (handle.Info(step.name, info) == 0 && info.kind == EntryInfo::Kind::Regular
                    && !handle.Taken(step.newName))
                    handle.RenameNoReplace(step.name, step.newName);
                continue;
            }
            // The name is appended directly, so dir must end with a separator; the trash call
            // below strips it again, except from "/" itself.
            const auto now = IdentityOfRegularFile(dir + step.name);
            // A file changed or replaced since the journal was written no longer has the recorded
            // identity and is kept.
            if (!now || !(*now == *step.identity))
                continue;
            if (toTrash)
                TrashItemIn(handle.Descriptor(), dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir, step.name);
            else
                handle.Remove(step.name);
        }
        // Comes after the steps, so an interruption among them leaves the journal for the next
        // run.
        handle.Remove(entry.name);
        handle.Sync(dir);
        TraceFormat("Finished an interrupted change in %s (%s)", dir.c_str(), entry.name.c_str());
        ++finished;
    }
    return finished;
}

// Climbs from dir towards root, removing folders while they are empty. True means dir itself went,
// even if a parent then had to stay.
bool RemoveEmptiedFolders(const std::string& root, const std::string& dir, bool toTrash)
{
    const std::string base = WithTrailingSeparator(root);
    std::string folder = WithoutTrailingSeparator(dir);
    bool removed = false;
    // The separator at the end of base keeps root itself and siblings out: with root /a, the
    // folder /a is shorter than "/a/", and /ab/c does not start with it. An empty root removes
    // nothing.
    while (root.size() > 0 && folder.size() > base.size() && folder.starts_with(base)) {
        const DirListing listing = ListDirectory(folder);
        // A listing that failed could look empty, so an error ends the climb just as a remaining
        // entry does.
        if (!listing.opened || listing.error != 0 || !listing.entries.empty())
            break;
        DirHandle parent;
        std::string leaf;
        if (OpenParentBelow(base, folder, parent, leaf) != 0)
            break;
        const int error = toTrash ? TrashItemIn(parent.Descriptor(), folder.substr(0, folder.rfind('/')), leaf)
                                  : parent.RemoveDirectory(leaf);
        if (error != 0)
            break;
        TraceFormat("Removed the emptied folder %s", folder.c_str());
        removed = removed || folder == WithoutTrailingSeparator(dir);
        // Goes up one level: /a/b/c becomes /a/b, which is then listed afresh.
        folder.erase(folder.rfind('/'));
    }
    return removed;
}

} // namespace quillet
