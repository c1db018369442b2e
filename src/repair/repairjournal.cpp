// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/repairjournal.h"

#include "app/reports.h"
#include "checksum/md5.h"
#include "io/diskfile.h"
#include "platform/dirhandle.h"
#include "app/processutils.h"
#include "platform/filesync.h"
#include "platform/rawfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quillet {

namespace {

// Layout: magic, the device and inode of the journal's own file (u64 each), target count (u32); per target its name (u32 length, bytes), device, inode, size,
// modification seconds and nanoseconds (u64 each), range count (u32) and per range offset, length
// (u64) and the original bytes; then the length of the whole journal (u64) and the MD5 of all that
// came before it. Numbers are little-endian.
constexpr std::array<char, 8> kMagic = {'Q', 'L', 'T', 'R', 'P', 'J', '0', '1'};
constexpr std::size_t kTrailerSize = 8 + 16;
constexpr std::size_t kHeaderSize = 8 + 8 + 8;
constexpr std::uint32_t kMaxNameLength = 4096;
// Original bytes move through a buffer of this size, however large a range is.
constexpr std::size_t kChunk = std::size_t{1} << 20;

void Detail(const std::string& setKey, const std::string& text)
{
    ReportDetail(setKey, text, true);
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// A name that stays below the set's directory.
bool PlainRelativeName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Buffered writing of the journal through a DiskFile, so a full disk pauses as for any write.
class JournalWriter {
public:
    JournalWriter(DiskFile& file)
        : m_file(file)
    {
        m_buffer.reserve(kChunk);
    }

    bool Bytes(const void* data, std::size_t length)
    {
        const auto* bytes = static_cast<const char*>(data);
        m_md5.Update(bytes, length);
        while (length > 0) {
            const std::size_t take = std::min(length, kChunk - m_buffer.size());
            m_buffer.append(bytes, take);
            bytes += take;
            length -= take;
            if (m_buffer.size() == kChunk && !Flush())
                return false;
        }
        return true;
    }
    bool Number(std::uint64_t value, int width)
    {
        char bytes[8];
        for (int i = 0; i < width; ++i)
            bytes[i] = static_cast<char>(value >> (8 * i));
        return Bytes(bytes, static_cast<std::size_t>(width));
    }
    // Room for `length` bytes at the end of the buffer, filled by the caller and then taken in.
    char* Reserve(std::size_t& length)
    {
        length = std::min(length, kChunk - m_buffer.size());
        m_reserved = m_buffer.size();
        m_buffer.resize(m_reserved + length);
        return m_buffer.data() + m_reserved;
    }
    bool Commit()
    {
        m_md5.Update(m_buffer.data() + m_reserved, m_buffer.size() - m_reserved);
        return m_buffer.size() < kChunk || Flush();
    }
    bool Finish()
    {
        const std::uint64_t total = m_written + m_buffer.size() + kTrailerSize;
        const Md5Digest digest = m_md5.Final();
        char number[8];
        for (int i = 0; i < 8; ++i)
            number[i] = static_cast<char>(total >> (8 * i));
        m_buffer.append(number, sizeof number);
        m_buffer.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        return Flush();
    }

private:
    bool Flush()
    {
        if (!m_buffer.empty() && !m_file.Write(m_written, m_buffer.data(), m_buffer.size()))
            return false;
        m_written += m_buffer.size();
        m_buffer.clear();
        return true;
    }

    DiskFile& m_file;
    std::string m_buffer;
    std::size_t m_reserved = 0;
    std::uint64_t m_written = 0;
    Md5 m_md5;
};

bool WriteTargets(JournalWriter& out, const FileIdentity& own, const std::vector<JournalTarget>& targets,
                  const ReadOriginal& read)
{
    if (!out.Bytes(kMagic.data(), kMagic.size()) || !out.Number(own.device, 8) || !out.Number(own.inode, 8) ||
        !out.Number(targets.size(), 4))
        return false;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const JournalTarget& target = targets[t];
        const FileIdentity& id = target.identity;
        if (!out.Number(target.name.size(), 4) || !out.Bytes(target.name.data(), target.name.size()) ||
            !out.Number(id.device, 8) || !out.Number(id.inode, 8) || !out.Number(id.size, 8) ||
            !out.Number(static_cast<std::uint64_t>(id.modifiedSeconds), 8) ||
            !out.Number(static_cast<std::uint64_t>(id.modifiedNanoseconds), 8) || !out.Number(target.ranges.size(), 4))
            return false;
        for (const JournalRange& range : target.ranges) {
            if (!out.Number(range.offset, 8) || !out.Number(range.length, 8))
                return false;
            for (std::uint64_t done = 0; done < range.length;) {
                std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(range.length - done, kChunk));
                char* room = out.Reserve(length);
                if (!read(t, range.offset + done, room, length) || !out.Commit())
                    return false;
                done += length;
            }
        }
    }
    return out.Finish();
}

// Reads a journal from its start, within the length its trailer gives.
class JournalReader {
public:
    JournalReader(const RawFile& file, std::uint64_t end)
        : m_file(file)
        , m_end(end)
    {
    }

    std::uint64_t Left() const { return m_end - m_position; }
    // False at the end of the journal's data or on a read error (then `error` is set).
    bool Bytes(void* buffer, std::size_t length)
    {
        if (length > Left())
            return false;
        auto* bytes = static_cast<char*>(buffer);
        for (std::size_t done = 0; done < length;) {
            const ssize_t got = m_file.ReadAt(bytes + done, length - done, m_position + done);
            if (got <= 0) {
                error = got < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        m_md5.Update(bytes, length);
        m_position += length;
        return true;
    }
    bool Number(std::uint64_t& value, int width)
    {
        unsigned char bytes[8] = {};
        if (!Bytes(bytes, static_cast<std::size_t>(width)))
            return false;
        value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | bytes[i];
        return true;
    }
    Md5Digest Digest() { return m_md5.Final(); }

    int error = 0;

private:
    const RawFile& m_file;
    std::uint64_t m_end;
    std::uint64_t m_position = 0;
    Md5 m_md5;
};

// One journalled file opened for putting its bytes back, or why not.
struct RollbackTarget {
    std::unique_ptr<DiskFile> writer;
    std::string path;
    bool changed = false;
};

RollbackTarget OpenTarget(const std::string& setKey, const std::string& directory, const std::string& name,
                          const FileIdentity& journalled, const std::string& below)
{
    RollbackTarget target;
    target.path = directory + name;
    DirHandle parent;
    std::string leaf;
    RawFile file;
    if (OpenParentBelow(below.empty() ? directory : below, target.path, parent, leaf) != 0 || file.OpenAt(parent, leaf, RawFile::Mode::Update) != 0 ||
        !file.IsRegular()) {
        target.changed = true;
        return target;
    }
    const std::optional<FileIdentity> now = IdentityOf(file.Descriptor());
    if (!now || now->device != journalled.device || now->inode != journalled.inode || now->size != journalled.size) {
        target.changed = true;
        return target;
    }
    const int fd = file.DuplicateDescriptor();
    if (fd < 0) {
        target.changed = true;
        return target;
    }
    target.writer = std::make_unique<DiskFile>(setKey);
    target.writer->Adopt(fd, target.path);
    return target;
}

enum class Pass { Check, Apply };

// Walks the journal once. Check: whether it is whole and well formed. Apply: puts the bytes back.
// `failed`: a read or write failed, which says nothing about the journal.
bool WalkWith(JournalReader& in, const std::string& setKey, const std::string& directory, const std::string& below,
              const Md5Digest* expected, Pass pass, bool& failed)
{
    std::array<char, 8> magic{};
    std::uint64_t targets = 0, device = 0, inode = 0;
    if (!in.Bytes(magic.data(), magic.size()) || magic != kMagic || !in.Number(device, 8) || !in.Number(inode, 8) ||
        !in.Number(targets, 4))
        return false;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (std::uint64_t t = 0; t < targets; ++t) {
        std::uint64_t nameLength = 0;
        if (!in.Number(nameLength, 4) || nameLength > kMaxNameLength || nameLength > in.Left())
            return false;
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        FileIdentity id;
        std::uint64_t seconds = 0, nanoseconds = 0, ranges = 0;
        if (!in.Bytes(name.data(), name.size()) || !PlainRelativeName(name) || !in.Number(id.device, 8) ||
            !in.Number(id.inode, 8) || !in.Number(id.size, 8) || !in.Number(seconds, 8) || !in.Number(nanoseconds, 8) ||
            !in.Number(ranges, 4))
            return false;
        RollbackTarget target;
        std::uint64_t restored = 0;
        if (pass == Pass::Apply) {
            target = OpenTarget(setKey, directory, name, id, below);
            if (target.changed)
                Detail(setKey, target.path + " has changed since its repair began: left alone.");
        }
        for (std::uint64_t r = 0; r < ranges; ++r) {
            std::uint64_t offset = 0, length = 0;
            if (!in.Number(offset, 8) || !in.Number(length, 8) || length > in.Left() || offset > id.size ||
                length > id.size - offset)
                return false;
            for (std::uint64_t done = 0; done < length;) {
                const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
                if (!in.Bytes(buffer.get(), piece))
                    return false;
                if (target.writer && !target.writer->Write(offset + done, buffer.get(), piece)) {
                    failed = true;
                    return false;
                }
                done += piece;
            }
            restored += length;
        }
        if (target.writer) {
            if (!target.writer->Sync() || !target.writer->CloseAndCheck()) {
                failed = true;
                return false;
            }
            Detail(setKey, "Put back " + std::to_string(restored) + " bytes of " + target.path +
                               " as they were before its repair began.");
        }
    }
    if (in.Left() != 0)
        return false;
    return !expected || in.Digest() == *expected;
}

bool WalkJournal(const std::string& setKey, const std::string& directory, const std::string& below, const RawFile& file,
                 std::uint64_t payload, const Md5Digest* expected, Pass pass, bool& failed)
{
    JournalReader in(file, payload);
    const bool walked = WalkWith(in, setKey, directory, below, expected, pass, failed);
    if (in.error != 0)
        failed = true;
    return walked;
}

// Removes `path`, reached from `below`, and flushes its directory.
int RemoveBelow(const std::string& below, const std::string& path, int& syncError)
{
    DirHandle parent;
    std::string leaf;
    syncError = 0;
    if (const int error = OpenParentBelow(below, path, parent, leaf); error != 0)
        return error;
    if (const int error = parent.Remove(leaf); error != 0)
        return error;
    syncError = parent.Sync(DirectoryOf(path));
    return 0;
}

// Whether the journal starts with the magic and its own file's device and inode, or is empty.
bool WrittenHere(const RawFile& file)
{
    const std::optional<FileIdentity> own = IdentityOf(file.Descriptor());
    if (!own)
        return false;
    if (own->size == 0)
        return true;
    unsigned char header[kHeaderSize];
    if (file.ReadAt(header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kMagic.data(), kMagic.size()) != 0)
        return false;
    const auto number = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | header[at + static_cast<std::size_t>(i)];
        return value;
    };
    return number(8) == own->device && number(16) == own->inode;
}

} // namespace

std::string RepairJournalPath(const std::string& directory, const std::string& baseName)
{
    return directory + "." + baseName + ".quillet-repair";
}

bool WriteRepairJournal(const std::string& setKey, const std::string& path, const std::vector<JournalTarget>& targets,
                        const ReadOriginal& read, const std::string& below, RawFile* hold)
{
    DiskFile file(setKey);
    if (!file.Create(path, 0, below))
        return false;
    // Another process that took the lock first found the new file empty and took it for a torn
    // journal: nothing is written then. A file system without locks goes on without one.
    bool held = true;
    if (hold) {
        const int error = hold->OpenDuplicateOf(file.Descriptor());
        held = (error == 0 ? hold->TryLockExclusive() : error) != EWOULDBLOCK;
    }
    if (!held) {
        hold->Close();
        Detail(setKey, "Could not lock the journal " + path + ": another process has it.");
    }
    const std::optional<FileIdentity> own = file.Identity();
    JournalWriter out(file);
    const bool written = held && own && WriteTargets(out, *own, targets, read) && file.Sync();
    const bool closed = file.CloseAndCheck();
    int syncError = 0;
    if (!written || !closed) {
        // Torn for a later run; gone is plainer.
        if (held)
            RemoveBelow(below, path, syncError);
        if (hold)
            hold->Close();
        return false;
    }
    DirHandle parent;
    std::string leaf;
    int error = OpenParentBelow(below, path, parent, leaf);
    if (error == 0)
        error = parent.Sync(DirectoryOf(path));
    if (error != 0) {
        Detail(setKey, "Could not flush the directory of " + path + ": " + ErrorText(error));
        RemoveBelow(below, path, syncError);
        if (hold)
            hold->Close();
        return false;
    }
    return true;
}

bool RemoveRepairJournal(const std::string& setKey, const std::string& path, const std::string& below)
{
    // Emptied and flushed first: a journal whose name stays (a folder that lets nothing go, a
    // removal lost with the power) reads as one killed before it changed anything, never as a
    // repair to undo over files it already finished.
    {
        DirHandle parent;
        std::string leaf;
        EntryInfo seen;
        RawFile file;
        if (OpenParentBelow(below, path, parent, leaf) == 0 && parent.Info(leaf, seen) == 0 &&
            seen.kind == EntryInfo::Kind::Regular && file.OpenAt(parent, leaf, RawFile::Mode::Update) == 0 &&
            file.IsRegular()) {
            int emptyError = file.Truncate(0);
            if (emptyError == 0)
                emptyError = file.Sync();
            if (emptyError != 0)
                Detail(setKey, "Could not empty " + path + ": " + ErrorText(emptyError));
        }
    }
    int error = 0;
    if (const int removeError = RemoveBelow(below, path, error); removeError != 0) {
        Detail(setKey, "Could not remove " + path + ": " + ErrorText(removeError));
        return false;
    }
    KillPointAfterWrite();
    if (error != 0) {
        Detail(setKey, "Could not flush the directory of " + path + ": " + ErrorText(error));
        return false;
    }
    return true;
}

RollbackResult RollBackRepairJournal(const std::string& setKey, const std::string& directory, const std::string& path,
                                    const std::string& below)
{
    // A name the system cannot hold (a set's name near the limit) holds no journal either; nor
    // does a folder on the way that is a link.
    DirHandle parent;
    std::string leaf;
    EntryInfo seen;
    if (OpenParentBelow(below, path, parent, leaf) != 0 || parent.Info(leaf, seen) != 0)
        return RollbackResult::NoJournal;
    // Something else under the journal's name was not made by a repair; a FIFO would not even
    // let the open return.
    if (seen.kind != EntryInfo::Kind::Regular) {
        Detail(setKey, path + " is not a repair journal: left alone.");
        return RollbackResult::NoJournal;
    }
    RawFile file;
    const int error = file.OpenAt(parent, leaf, RawFile::Mode::Read);
    if (error == ENOENT)
        return RollbackResult::NoJournal;
    if (error != 0) {
        Detail(setKey, "Could not open the journal of an unfinished repair " + path + ": " + ErrorText(error));
        return RollbackResult::Failed;
    }
    // Its repair still runs in another process (a check of one set, a pass over a folder above).
    if (file.TryLockExclusive() == EWOULDBLOCK) {
        Detail(setKey, "The journal " + path + " belongs to a repair still running: left alone.");
        return RollbackResult::Failed;
    }
    // A journal names its own file: one that came with a download, or a copy, is not taken, so
    // no bytes of it reach the set's files and it is not removed. An empty one is a journal
    // killed right after its creation.
    if (!WrittenHere(file)) {
        Detail(setKey, path + " is not the journal of a repair made here: left alone.");
        return RollbackResult::NoJournal;
    }
    Detail(setKey, "Found the journal of an unfinished repair: " + path);
    EntryInfo info;
    bool whole = file.Info(info) == 0 && info.size >= kMagic.size() + kTrailerSize;
    Md5Digest expected{};
    bool failed = false;
    const std::uint64_t payload = whole ? info.size - kTrailerSize : 0;
    if (whole) {
        unsigned char trailer[kTrailerSize];
        std::uint64_t length = 0;
        const ssize_t got = file.ReadAt(trailer, sizeof trailer, payload);
        failed = got < 0;
        whole = got == static_cast<ssize_t>(sizeof trailer);
        for (int i = 7; i >= 0; --i)
            length = length << 8 | trailer[i];
        std::memcpy(expected.data(), trailer + 8, expected.size());
        whole = whole && length == info.size;
    }
    whole = whole && WalkJournal(setKey, directory, below, file, payload, &expected, Pass::Check, failed);
    if (failed) {
        // Unread, it may still be whole: it stays for the next run.
        Detail(setKey, "Could not read the journal of an unfinished repair; it stays: " + path);
        return RollbackResult::Failed;
    }
    if (!whole) {
        // Written in full and flushed before any target byte changed: a journal cut short means
        // nothing was written yet.
        Detail(setKey, "The journal is incomplete: its repair had not changed anything yet.");
        file.Close();
        return RemoveRepairJournal(setKey, path, below) ? RollbackResult::Torn : RollbackResult::Failed;
    }
    if (!WalkJournal(setKey, directory, below, file, payload, nullptr, Pass::Apply, failed) || failed) {
        Detail(setKey, "Could not put back the data of the unfinished repair; the journal stays: " + path);
        return RollbackResult::Failed;
    }
    file.Close();
    return RemoveRepairJournal(setKey, path, below) ? RollbackResult::RolledBack : RollbackResult::Failed;
}

} // namespace quillet
