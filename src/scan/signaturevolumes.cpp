// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/signaturevolumes.h"

#include "app/asciicase.h"
#include "app/tracelog.h"
#include "archive/rar5headerprobe.h"
#include "archive/rarformat.h"
#include "platform/dirhandle.h"
#include "platform/readfile.h"
#include "platform/filesync.h"
#include "scan/journal.h"
#include "scan/volumenaming.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace quillet {

namespace {

namespace rf = rarformat;

// Reads a whole header of `length` bytes at `at`, only when the file holds that many bytes there.
bool ReadHeader(const ReadOnlyFile& file, std::uint64_t fileSize, std::uint64_t at, std::size_t length,
                std::vector<std::uint8_t>& out)
{
    // The order of the tests matters: `at` is compared with the file size first, so that the
    // subtraction after it cannot wrap. The length comes from the file itself, so the cap bounds
    // what resize allocates.
    if (length > rf::kMaxHeaderSize || at > fileSize || length > fileSize - at)
        return false;
    out.resize(length);
    return file.ReadAt(at, out.data(), length);
}

// Called for the file headers of a volume in their order, with one `first` flag shared by the
// whole walk. Only the first header can set firstContinued, while each header overwrites
// lastContinued, so that it ends up describing the last one. Headers a (split before), b and c
// (split after) give "a" and "c"; one file that fills the whole volume and goes on in both
// directions sets both to its own name.
void NoteFile(ProbedVolume& volume, bool& first, const std::string& name, bool splitBefore, bool splitAfter)
{
    if (first && splitBefore)
        volume.firstContinued = name;
    first = false;
    if (splitAfter)
        volume.lastContinued = name;
    else
        volume.lastContinued.reset();
}

// Advances past a block and its data; false when that leaves the file.
bool Step(std::uint64_t& at, std::uint64_t headerLength, std::uint64_t dataSize, std::uint64_t fileSize)
{
    // Testing dataSize alone first keeps the sum from wrapping on a huge value. A block may end
    // exactly at the end of the file: with size 100, `at` 60, a header of 10 and data of 30, `at`
    // becomes 100 and the walk ends.
    if (dataSize > fileSize || headerLength + dataSize > fileSize - at)
        return false;
    at += headerLength + dataSize;
    return true;
}

// Hops from header to header, stepping over the data, until the end block or the end of the file.
// When the blocks run out without an end block the result is still true, but `more` stays unset,
// and FormVolumeSets does not let such a volume end a set. On false the volume may be partly
// filled and must be dropped.
bool WalkRar5(const ReadOnlyFile& file, std::uint64_t size, ProbedVolume& volume)
{
    namespace r5 = rf::rar5;
    std::uint64_t at = sizeof rf::kRar5Signature;
    std::vector<std::uint8_t> header;
    bool first = true;
    while (at < size) {
        std::uint8_t start[r5::kCrcSize + rf::kMaxVintBytes] = {};
        // Near the end of the file fewer bytes may remain than the longest possible start of a
        // header, so only those present are read and passed on.
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof start, size - at));
        std::size_t total = 0;
        r5::BlockHead head;
        // Each test relies on the one before: the first bytes give the header's length, that
        // length lets the whole header be read, and its checksum is verified before any field in
        // it is parsed.
        if (!file.ReadAt(at, start, have) || !r5::HeaderLength(start, have, total) ||
            !ReadHeader(file, size, at, total, header) || !r5::CrcMatches(header.data(), total) ||
            !r5::ParseBlockHead(header.data(), total, head))
            return false;
        if (head.type == r5::kTypeCrypt)
            return false; // nothing more can be read without the password
        std::size_t p = head.fields;
        std::uint64_t flags = 0;
        if (head.type == r5::kTypeMain) {
            if (!rf::ReadVint(header.data(), total, p, flags))
                return false;
            volume.multi = flags & 0x0001;
            std::uint64_t number = 0;
            // The number field is present only when its flag is set. Without it `number` stays 0,
            // which is how the first volume, or an archive of one file, comes to count as number
            // 0.
            if ((flags & 0x0002) && !rf::ReadVint(header.data(), total, p, number))
                return false;
            volume.number = number;
        } else if (head.type == r5::kTypeFile) {
            r5::FileFields fields;
            if (!r5::ParseFileFields(header.data(), head, fields))
                return false;
            const std::string name(reinterpret_cast<const char*>(header.data()) + fields.nameAt, fields.nameSize);
            NoteFile(volume, first, name, head.flags & r5::kHeadSplitBefore, head.flags & r5::kHeadSplitAfter);
        } else if (head.type == r5::kTypeEnd) {
            if (!r5::ReadBlockFlags(header.data(), total, head, flags))
                return false;
            volume.more = (flags & r5::kEndMoreVolumes) != 0;
            return true;
        }
        // Block types without a branch above are passed over here by their lengths alone.
        if (!Step(at, total, head.dataSize, size))
            return false;
    }
    return true;
}

// The RAR 4 counterpart of WalkRar5, with the volume number found elsewhere: the main header only
// tells the first volume apart, and later volumes give their number in the end block. A volume
// with neither keeps no number and joins no set. Fewer bytes than a base header at the end of the
// file are ignored.
bool WalkRar4(const ReadOnlyFile& file, std::uint64_t size, ProbedVolume& volume)
{
    namespace r4 = rf::rar4;
    constexpr unsigned kMainVolume = 0x0001;
    constexpr unsigned kMainFirstVolume = 0x0100;
    constexpr unsigned kEndDataCrc = 0x0002;
    constexpr unsigned kEndVolumeNumber = 0x0008;
    std::uint64_t at = sizeof rf::kRar4Signature;
    std::vector<std::uint8_t> header;
    bool first = true;
    while (size - at >= r4::kBaseSize) {
        std::uint8_t base[r4::kBaseSize];
        if (!file.ReadAt(at, base, sizeof base))
            return false;
        const r4::BaseHead head = r4::ReadBaseHead(base);
        std::uint64_t dataSize = 0;
        // A size below the base header is refused before anything else, which also guarantees that
        // each Step moves forward and the loop ends.
        if (head.size < r4::kBaseSize || !ReadHeader(file, size, at, head.size, header) ||
            !r4::CrcMatches(header.data(), head.size) || !r4::DataSize(header.data(), head.size, dataSize))
            return false;
        if (head.type == r4::kTypeMain) {
            volume.multi = head.flags & kMainVolume;
            // A plain archive counts as number 0 like a first volume. For a later volume the
            // number is left unset until the end block is read.
            if (!volume.multi || (head.flags & kMainFirstVolume))
                volume.number = 0;
        } else if (head.type == r4::kTypeFile) {
            r4::FileFields fields;
            if (!r4::ParseFileFields(header.data(), head.size, fields))
                return false;
            std::string name(reinterpret_cast<const char*>(header.data()) + fields.nameAt, fields.nameSize);
            name = name.substr(0, name.find('\0')); // the plain part of a Unicode name
            NoteFile(volume, first, name, head.flags & r4::kFileSplitBefore, head.flags & r4::kFileSplitAfter);
        } else if (head.type == r4::kTypeEnd) {
            volume.more = (head.flags & r4::kEndMoreVolumes) != 0;
            // An optional four-byte field comes before the volume number and moves it along when
            // its flag is set. The size test keeps the two-byte read inside the header even when
            // the flags promise more than it holds.
            const std::size_t numberAt = r4::kBaseSize + ((head.flags & kEndDataCrc) ? 4 : 0);
            if ((head.flags & kEndVolumeNumber) && numberAt + 2 <= head.size)
                volume.number = rf::Le16(header.data() + numberAt);
            return true;
        }
        if (!Step(at, head.size, dataSize, size))
            return false;
    }
    return true;
}

// The caller skips these names before opening anything.
bool IsDescribingName(const std::string& name)
{
    const std::string ext = UpperExtension(name);
    return ext == "PAR" || ext == "PAR2" || ext == "SFV" || ext == "MD5" || ext == "QLT";
}

// `previous.number` is read unchecked, so it must be set; FormVolumeSets ensures this by starting
// at number 0 and adding only volumes that passed here. The continued names are compared as
// optionals: two empty ones match, when the volumes meet between two files, but one empty and one
// set do not. After number 2 that ends inside "a", only number 3 that begins inside "a" follows.
bool Follows(const ProbedVolume& previous, const ProbedVolume& next)
{
    return next.multi && next.rar5 == previous.rar5 && next.number && *next.number == *previous.number + 1 &&
           next.firstContinued == previous.lastContinued;
}

// Gives one name for each volume, in the same order, numbered from 1 and padded to the width of
// the set's size: 3 volumes get part1 to part3, 12 get part01 to part12. The first volume's
// present name is kept whole as the base, extension included, so "x.bin" leads to
// "x.bin.part1.rar". A lone archive not marked as a volume gets no part number.
std::vector<std::string> NewNames(const std::vector<ProbedVolume>& set)
{
    const std::string& base = set.front().name;
    if (set.size() == 1 && !set.front().multi)
        return {base + ".rar"};
    const std::size_t width = std::to_string(set.size()).size();
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= set.size(); ++i) {
        const std::string number = std::to_string(i);
        names.push_back(base + ".part" + std::string(width - number.size(), '0') + number + ".rar");
    }
    return names;
}

// Renames a whole set or, when any step fails, nothing. A journal holds the renames while they
// are made, so that a pass killed half way has the next one finish them. `dir` is reached from
// `root` without following a link.
bool RenameSet(const std::string& dir, const std::vector<ProbedVolume>& set, const std::vector<std::string>& names,
               const std::string& root)
{
    // The renames below go through this handle and not through the path of `dir`.
    DirHandle handle;
    if (const int error = OpenDirectoryBelow(root, dir, handle); error != 0) {
        TraceFormat("Could not open %s to name volumes (errno %d)", dir.c_str(), error);
        return false;
    }
    std::vector<JournalStep> steps;
    for (std::size_t i = 0; i < set.size(); ++i) {
        JournalStep step;
        step.kind = JournalStep::Kind::Rename;
        step.name = set[i].name;
        step.newName = names[i];
        steps.push_back(std::move(step));
    }
    const std::string tag = set.front().name;
    // The journal has to be on disk before the first rename, and without it nothing is renamed. A
    // single volume needs none, as one rename cannot be left half done.
    if (set.size() > 1 && !WriteJournal(dir, tag, steps, root))
        return false;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const int error = handle.RenameNoReplace(set[i].name, names[i]);
        if (error == 0) {
            KillPointAfterStep();
            continue;
        }
        TraceFormat("Could not name volume %s%s as %s (errno %d)", dir.c_str(), set[i].name.c_str(), names[i].c_str(),
                    error);
        // Undoes the renames in reverse, starting below the failed one: a failure at index 2
        // restores 1 and then 0, a failure at 0 restores nothing.
        while (i-- > 0)
            handle.RenameNoReplace(names[i], set[i].name);
        // If the journal stayed, the next pass would carry out the renames just undone.
        RemoveJournal(dir, tag, root);
        return false;
    }
    RemoveJournal(dir, tag, root);
    return true;
}

// Obfuscated sets are often encrypted with -hp as well: their place in the set is in the
// encrypted headers.
bool WalkEncryptedRar5(const std::string& path, const VolumePasswords& passwords, ProbedVolume& volume)
{
    // Calling an empty std::function would throw.
    if (!passwords)
        return false;
    // Being thread_local, the cache outlives the call and needs no lock, so keys derived for one
    // volume are at hand for the next one on the same thread.
    static thread_local RarKeyCache keys; // the volumes of one set share their salt
    const std::optional<Rar5VolumePlace> place = ProbeEncryptedRar5Volume(path, passwords(path), keys);
    if (!place)
        return false;
    volume.multi = place->multi;
    volume.number = place->number;
    volume.more = place->more;
    volume.firstContinued = place->firstContinued;
    volume.lastContinued = place->lastContinued;
    return true;
}

} // namespace

// Checks the signature, then lets the walker for that format fill in the volume. Only a RAR 5 file
// whose plain walk failed gets a second try with the passwords.
std::optional<ProbedVolume> ProbeRarVolume(const std::string& path, const VolumePasswords& passwords)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused like any other file that is not
    // regular, and a FIFO is turned away before an open that could block.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    ReadOnlyFile file(path);
    std::uint8_t signature[sizeof rf::kRar5Signature] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof signature, size));
    if (!file.IsOpen() || !file.ReadAt(0, signature, have))
        return std::nullopt;
    const std::optional<rf::Format> format = rf::SignatureAt(signature, have);
    if (!format)
        return std::nullopt;

    ProbedVolume volume;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which takes the whole path as the
    // name.
    volume.name = path.substr(path.rfind('/') + 1);
    volume.rar5 = *format == rf::Format::Rar5;
    bool read = volume.rar5 ? WalkRar5(file, size, volume) : WalkRar4(file, size, volume);
    if (!read && volume.rar5) {
        // The failed walk may have filled some fields before it stopped. Starting afresh keeps
        // them from mixing with what the encrypted headers say.
        ProbedVolume fresh;
        fresh.name = volume.name;
        fresh.rar5 = true;
        volume = std::move(fresh);
        read = WalkEncryptedRar5(path, passwords, volume);
    }
    if (!read)
        return std::nullopt;
    return volume;
}

// Builds a chain from each possible first volume, adding the one volume that follows until one
// says it is the last. With A (0, more), B (1, more) and C (2, last) the set is A, B, C. If
// another file also fits as number 1, the chain stops at A, which still expects more, and no set
// is formed.
std::vector<std::vector<ProbedVolume>> FormVolumeSets(std::vector<ProbedVolume> volumes)
{
    // Sorting makes the order of the sets independent of the order of the listing.
    std::sort(volumes.begin(), volumes.end(),
              [](const ProbedVolume& a, const ProbedVolume& b) { return a.name < b.name; });
    std::vector<bool> used(volumes.size());
    std::vector<std::vector<ProbedVolume>> sets;
    for (std::size_t f = 0; f < volumes.size(); ++f) {
        // An unset number also differs from 0, so a volume of unknown place never starts a set.
        if (volumes[f].number != std::uint64_t{0} || volumes[f].firstContinued)
            continue;
        std::vector<std::size_t> chain = {f};
        while (volumes[chain.back()].multi && volumes[chain.back()].more == true) {
            std::vector<std::size_t> next;
            for (std::size_t i = 0; i < volumes.size(); ++i)
                if (!used[i] && Follows(volumes[chain.back()], volumes[i]))
                    next.push_back(i);
            // Exactly one follower is accepted, since choosing between two would be a guess.
            // Members are marked as used only later, hence the search through the chain itself.
            if (next.size() != 1 || std::find(chain.begin(), chain.end(), next.front()) != chain.end())
                break;
            chain.push_back(next.front());
        }
        // An unset `more` differs from false too, so a chain ending in a volume without an end
        // block is dropped as well.
        if (volumes[chain.back()].more != false)
            continue; // cut short: a volume is missing or cannot be told apart
        std::vector<ProbedVolume>& set = sets.emplace_back();
        for (const std::size_t i : chain) {
            // Marked only once the set is complete, so that a chain given up leaves its volumes
            // free for another first volume.
            used[i] = true;
            set.push_back(volumes[i]);
        }
    }
    return sets;
}

namespace {

// A name with an extension some program opens (".cbr" comic books, ".epub", ".docx", ".jar", ".apk"
// and the like are ZIP or RAR inside): the user keeps such a file as it is, whatever its bytes are.
// Random names, UUIDs, ".bin", ".dat" and names without an extension are what naming is for.
bool KeptAsItIs(const std::string& name)
{
    // A leading dot makes a hidden name, not an extension, and more than five characters after the
    // dot are taken as part of a random name. So "book.epub" is kept, while "x.001", "x.bin" and
    // "x.a1b2c3" may be probed.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 > 5)
        return false;
    const std::string ext = AsciiLowered(name.substr(dot + 1));
    if (ext.empty() || ext == "bin" || ext == "dat" || ext == "tmp")
        return false;
    bool letter = false;
    for (const char c : ext) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
        letter = letter || std::isalpha(static_cast<unsigned char>(c));
    }
    return letter; // digits alone number a piece, they open nothing
}

} // namespace

// Picks candidates by name, probes their headers, groups them and renames each complete set.
// ScanDir calls it after its PAR and SFV passes, because those fill `claimed`, and before the RAR
// pass, which uses the returned names.
std::vector<std::string> NameSignatureVolumes(const std::string& dir, const std::vector<std::string>& files,
                                              const std::set<std::string>& claimed, const VolumePasswords& passwords,
                                              const std::string& root)
{
    // A recovery set here may be about to rename these very files to their own names.
    if (std::any_of(files.begin(), files.end(), [](const std::string& name) {
            const std::string ext = UpperExtension(name);
            return ext == "PAR" || ext == "PAR2";
        }))
        return files;

    std::vector<ProbedVolume> volumes;
    for (const std::string& name : files) {
        // These tests need only the name, so the files they exclude are never opened. `claimed`
        // holds full paths, hence the `dir` in front.
        if (ClassifyFile(name) == "RAR" || IsDescribingName(name) || claimed.contains(dir + name) || KeptAsItIs(name))
            continue;
        if (std::optional<ProbedVolume> volume = ProbeRarVolume(dir + name, passwords))
            volumes.push_back(std::move(*volume));
    }

    std::vector<std::string> result = files;
    for (const std::vector<ProbedVolume>& set : FormVolumeSets(std::move(volumes))) {
        const std::vector<std::string> names = NewNames(set);
        // A set that could not be renamed keeps its old names in the result, and the other sets
        // still get their turn.
        if (!RenameSet(dir, set, names, root))
            continue;
        TraceFormat("Named %zu signature-only RAR volume(s) in %s after %s", set.size(), dir.c_str(),
                    set.front().name.c_str());
        // Replacing in place keeps the order of the list and its match with the disk, as the
        // caller builds paths from these names.
        for (std::size_t i = 0; i < set.size(); ++i)
            std::replace(result.begin(), result.end(), set[i].name, names[i]);
    }
    return result;
}

} // namespace quillet
