// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/sfv/sfvrepairer.h"

#include "app/processutils.h"
#include "app/reports.h"
#include "app/workset.h"
#include "platform/paths.h"
#include "platform/readfile.h"
#include "platform/system.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>

namespace quillet {

namespace {

// Checks the files named by a checksum list against their listed CRC-32 or MD5 values and reports
// on each file and on the set. VerifyAndRepair parses the list, PrepareEntries takes the sizes,
// and CheckEntries then reads, compares and reports in list order, so these steps must keep that
// sequence. An entry's status carries a failure from one step to the next, and a nonzero one keeps
// the file from being read. Files may be hashed ahead on other threads, but those only return
// results; entries and reports are handled on the calling thread. Paths that matched are
// remembered in the object for later calls.
constexpr std::size_t kReadBlockSize = 64 * 1024;

// Shared by all objects of the process; zero leaves the choice to Readers.
std::atomic<unsigned> g_readers{0};

unsigned Readers()
{
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    if (const unsigned forced = g_readers.load(std::memory_order_relaxed))
        return forced;
    return UsableCpuCount();
}

// Non-blocking so a name that is a FIFO cannot stall the worker; regular files ignore the flag.
int OpenForReading(const std::string& path)
{
    // The system would read such a name only up to the NUL, which is a different file.
    if (path.find('\0') != std::string::npos) {
        // Callers read errno after a negative result, so it has to be set by hand here; the name
        // is then reported as not found.
        errno = ENOENT;
        return -1;
    }
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Status is 0 or an errno value. Only the checksum of the requested kind is computed; the other
// keeps its initial value.
struct ReadResult {
    std::uint32_t status = 0;
    std::uint32_t crc = 0;
    Md5Digest md5{};
};

// Feeds the file through buffer block by block, so memory use does not grow with file size. The
// buffer must not be empty: a read of zero bytes returns 0, which would look like the end of the
// file.
ReadResult ChecksumFile(const std::string& path, ChecksumKind kind, std::vector<char>& buffer)
{
    ReadResult result;
    const int fd = OpenForReading(path);
    if (fd < 0) {
        result.status = static_cast<std::uint32_t>(errno);
        return result;
    }
    AdviseSequentialReads(fd);
    Md5 md5;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // An interrupted read consumed nothing, so repeating it skips no data.
            if (errno == EINTR)
                continue;
            // The checksum of the blocks read so far is still returned; the nonzero status keeps
            // callers from comparing it.
            result.status = static_cast<std::uint32_t>(errno);
            break;
        }
        if (got == 0)
            break;
        // The CRC so far goes back in as the starting value, which chains the blocks into one
        // checksum of the whole file.
        if (kind == ChecksumKind::Sfv)
            result.crc = Crc32(buffer.data(), static_cast<std::size_t>(got), result.crc);
        else
            md5.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (kind == ChecksumKind::Md5)
        result.md5 = md5.Final();
    return result;
}

// Meaningful only for status 0. An SFV entry with an illegal checksum has 0 as both listed and
// computed CRC and would match, so callers test the status first.
bool Matches(const ChecksumEntry& entry, ChecksumKind kind)
{
    return kind == ChecksumKind::Sfv ? entry.computedCrc == entry.listedCrc : entry.computedMd5 == entry.listedMd5;
}

std::string CrcHex(std::uint32_t crc)
{
    // Eight digits and the terminating NUL.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

std::string ReadLine(const ChecksumEntry& entry)
{
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(entry.size);
    std::size_t unit = 0;
    // Exactly 1024 bytes stay "1024 B", while 1536 bytes become "1.5 KB". Sizes beyond the last
    // unit stay in GB.
    while (value > 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char line[200];
    const char* format;
    // Files that were not read have zero seconds, which must not reach the division below. An
    // empty file gives "0 B read in 0.00 sec => 0 MB/s".
    if (entry.seconds > 0) {
        format = unit == 0 ? "%.0f %s read in %.2f sec => %.2f MB/s" : "%.1f %s read in %.2f sec => %.2f MB/s";
        const double rate = static_cast<double>(entry.size) / (static_cast<double>(entry.seconds) * 1024 * 1024);
        std::snprintf(line, sizeof line, format, value, kUnits[unit], static_cast<double>(entry.seconds), rate);
    } else {
        format = unit == 0 ? "%.0f %s read in %.2f sec => 0 MB/s" : "%.1f %s read in %.2f sec => 0 MB/s";
        std::snprintf(line, sizeof line, format, value, kUnits[unit], static_cast<double>(entry.seconds));
    }
    return line;
}

// Takes the size of every entry the reader left usable; failures go into the entry's status.
void PrepareEntries(std::vector<ChecksumEntry>& entries)
{
    for (auto& entry : entries) {
        // The reader's verdict must survive: opening the file would replace it with 0 or an errno
        // value.
        if (entry.status & kEntryReaderStatus)
            continue;
        // An entry with an empty path fails here with ENOENT and is later reported as not found.
        const int fd = OpenForReading(entry.path);
        if (fd < 0) {
            entry.status = static_cast<std::uint32_t>(errno);
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0)
            entry.status = static_cast<std::uint32_t>(errno);
        else if (S_ISDIR(st.st_mode))
            entry.status = EISDIR; // Linux opens directories for reading; a listed name must be a file
        else {
            entry.status = 0;
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        ::close(fd);
    }
}

} // namespace

SfvRepairer::SfvRepairer(std::string setKey)
    : IParRepairer(std::move(setKey))
{
}

SfvRepairer::~SfvRepairer() = default;

std::set<std::string> SfvRepairer::ListDataFiles(const std::string& path)
{
    std::set<std::string> files;
    const auto kind = ChecksumKindOf(path);
    if (!kind)
        return files;
    // The temporary list lives until the loop ends because the range is a direct member of it, so
    // its paths can be moved out.
    for (auto& entry : ParseChecksumList(*kind, path, std::nullopt).entries)
        if (entry.status != EntryOutsideDirectory)
            files.insert(std::move(entry.path));
    return files;
}

std::vector<std::string> SfvRepairer::ListRecoveryVolumes(const std::string&)
{
    return {};
}

bool SfvRepairer::VerifyAndRepair(const std::string& directory, const std::string& fileName,
                                  std::vector<std::string>& processedFiles, std::vector<std::string>&,
                                  std::vector<std::string>& dataFiles, std::vector<std::string>&,
                                  bool verifyOnly)
{
    ReportDetail(m_setKey, "Checking SFV file " + directory + fileName, true);
    const std::int32_t failedStatus = verifyOnly ? StatusVerified : StatusFinished;

    // The kind comes from the set key, not from fileName. With another extension the list stays
    // unsuccessful and takes the failure branch below, so kind holds a value wherever it is
    // dereferenced.
    const auto kind = ChecksumKindOf(m_setKey);
    ChecksumList list;
    if (kind)
        list = ParseChecksumList(*kind, directory + fileName, m_setKey);
    if (!list.success) {
        m_lastResult = ResultFileIOError;
        ReportDone(m_setKey, "Failed Verification", false, failedStatus);
        return false;
    }

    PrepareEntries(list.entries);
    const bool ok = CheckEntries(*kind, list.entries);
    processedFiles.reserve(processedFiles.size() + list.entries.size());
    dataFiles.reserve(dataFiles.size() + list.entries.size());
    // Runs after the check because the paths are moved out here and CheckEntries still needs them.
    for (auto& entry : list.entries) {
        if (entry.status == EntryOutsideDirectory)
            continue;
        processedFiles.push_back(entry.path);
        dataFiles.push_back(std::move(entry.path));
    }
    list.entries = {};
    m_lastResult = ok ? ResultSuccess : ResultRepairNotPossible; // a checksum list cannot repair
    if (ok)
        ReportDetail(m_setKey, "Passed Verification", true);
    else
        ReportDone(m_setKey, "Failed Verification", false, failedStatus);
    return ok;
}

// CheckEntries asks for the number once at its start, so a change takes effect with the next
// check.
unsigned SfvRepairer::SetReadersForTesting(unsigned readers)
{
    return g_readers.exchange(readers, std::memory_order_relaxed);
}

namespace {

struct TimedRead {
    ReadResult read;
    float seconds = 0;
};

// Timed on the thread that does the reading, opening included. Reads that run side by side
// overlap, so the seconds of all entries can add up to more than the time the check took.
TimedRead TimeChecksumFile(const std::string& path, ChecksumKind kind, std::vector<char>& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    TimedRead timed;
    timed.read = ChecksumFile(path, kind, buffer);
    timed.seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

} // namespace

bool SfvRepairer::CheckEntries(ChecksumKind kind, std::vector<ChecksumEntry>& entries)
{
    ReportProgress(m_setKey, "0");
    std::vector<char> buffer(kReadBlockSize);
    const std::uint64_t count = entries.size();
    // Matches the "0" just sent. With 250 entries the first two still give 0 and send nothing; the
    // third gives 300 / 250 = 1 and is reported.
    std::uint64_t lastPercent = 0;
    bool ok = true;
    // Only earlier checks count as already verified: a file listed twice in this list must match
    // each of its listed checksums. So which files are read is known before the first report.
    std::vector<std::string> foundGood;
    const auto alreadyVerified = [&](const ChecksumEntry& entry) {
        // An entry outside the directory is excluded so that it keeps its own message and fails
        // the set.
        return entry.status != EntryOutsideDirectory && m_verifiedFiles.contains(entry.path);
    };
    // Empty files need no read: the checksum of no data is known beforehand.
    const auto wantsRead = [&](const ChecksumEntry& entry) {
        return !alreadyVerified(entry) && entry.status == 0 && entry.size != 0;
    };
    // With several readers the files after the one reported next are read on threads of their
    // own; a file without a thread is read here when its turn comes.
    const std::uint64_t readers = Readers();
    // Stays empty with a single reader, hence the bounds check before an element is used.
    std::vector<std::future<TimedRead>> ahead(readers > 1 ? count : 0);
    std::uint64_t launched = 0;
    const auto launchUpTo = [&](std::uint64_t end) {
        // A sliding window: with 4 readers, entry 0 starts files 0 to 3 and entry 1 adds file 4.
        // Since each result is collected before moving on, at most that many reads are pending.
        // The index also advances past entries that need no thread or got none, so none is tried
        // twice.
        for (; readers > 1 && launched < std::min(end, count); ++launched) {
            if (!wantsRead(entries[launched]))
                continue;
            try {
                // The thread gets its own copy of the path and its own buffer, so it shares
                // nothing with the loop, which changes entries and uses the common buffer.
                ahead[launched] = std::async(std::launch::async, [path = entries[launched].path, kind] {
                    std::vector<char> own(kReadBlockSize);
                    return TimeChecksumFile(path, kind, own);
                });
            } catch (const std::system_error&) {
                // No thread to be had: the file is read here when its turn comes.
            }
        }
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        ChecksumEntry& entry = entries[i];
        launchUpTo(i + readers);
        if (alreadyVerified(entry)) {
            ReportDetail(m_setKey, ChecksumEntryText(entry, kind, true), true);
            continue;
        }

        // The CRC starts at 0, which is also the CRC-32 of no data, so an empty file listed as
        // 00000000 matches.
        ReadResult read;
        if (kind == ChecksumKind::Md5)
            read.md5 = Md5().Final(); // the digest of no data, for files that are not read
        // Gives the same answer as when the window passed this entry: its status is still
        // untouched and m_verifiedFiles changes only after the loop.
        if (wantsRead(entry)) {
            const TimedRead timed = i < ahead.size() && ahead[i].valid() ? ahead[i].get()
                                                                         : TimeChecksumFile(entry.path, kind, buffer);
            read = timed.read;
            entry.seconds = timed.seconds;
            entry.status = read.status;
        }
        // Whole percentages, as this engine's row shows them; a long list repeats none of them.
        if (const std::uint64_t percent = (i + 1) * 100 / count; percent != lastPercent) {
            lastPercent = percent;
            ReportProgress(m_setKey, std::to_string(percent));
        }
        entry.computedCrc = read.crc;
        entry.computedMd5 = read.md5;

        // The status must be tested first, as Matches can be true for an entry whose checksum was
        // illegal.
        if (entry.status != 0 || !Matches(entry, kind))
            ok = false;
        else
            foundGood.push_back(entry.path);
        ReportDetail(m_setKey, ChecksumEntryText(entry, kind, false), true);
    }
    // Added only now, so that a path listed twice is not taken as already verified within the same
    // list.
    m_verifiedFiles.insert(foundGood.begin(), foundGood.end());
    ProgressReporter(m_setKey).Finish();
    return ok;
}

std::string ChecksumEntryText(const ChecksumEntry& entry, ChecksumKind kind, bool alreadyVerified)
{
    const auto slash = entry.path.rfind(kPathSeparator);
    std::string text = "Target: \"" + (slash == std::string::npos ? entry.path : entry.path.substr(slash + 1)) + "\" - ";
    if (alreadyVerified)
        return text + "Already Verified";
    // Shows the full path, since the bare name would not tell where the entry leads.
    if (entry.status == EntryOutsideDirectory)
        return "Target: \"" + entry.path + "\" - outside the set's directory";
    // The reader's codes are not errno values and must be handled before ErrorText is reached.
    if (entry.status == EntryIllegalChecksum)
        return text + "The found checksum for this file was not valid: Illegal CRC";
    if (entry.status == ENOENT)
        return text + "The file could not be found: File not found";
    if (entry.status != 0)
        return text + "Error occured with this file: " + ErrorText(static_cast<int>(entry.status));
    // Only entries with status 0 get here, so size and computed checksum are valid for the text.
    text += ReadLine(entry);
    if (!Matches(entry, kind)) {
        if (kind == ChecksumKind::Sfv)
            text += " - CRC mismatch: listed " + CrcHex(entry.listedCrc) + ", found " + CrcHex(entry.computedCrc);
        else
            text += " - MD5 mismatch: listed " + Md5Hex(entry.listedMd5) + ", found " + Md5Hex(entry.computedMd5);
    }
    return text;
}

} // namespace quillet
