// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the journal of a repair in place, as the next run finds it beside a set: the
// input becomes the journal, beside a fixed file a.bin, and the rollback reads it and puts back what
// it may. A journal comes with a download as easily as any other file, so nothing in it may lead
// a write outside a.bin's length, nor a write at all unless the journal is whole.
//
// Input: the first byte picks the mode.
// - bit 1 set: the identity of the first file named is made a.bin's (device, inode, size), so the
//   bytes reach the writes;
// - bit 0 set (or bit 1): the journal's own device and inode and the trailer (length and MD5) are
//   made right, so the contents are parsed;
// - neither: the bytes are taken as they are, which mostly reaches the torn-journal paths.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seed journals into the
// directory given as its first argument and leaves every further directory empty.

#include "app/messages.h"
#include "app/reports.h"
#include "checksum/md5.h"
#include "repair/repairjournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quillet;

// Deterministic bytes, so the seed writer and the target agree on a.bin.
std::string Bytes(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

std::string Original() { return Bytes(4096, 7); }

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzwork.h"

namespace {

using quillet::test::SaveOrAbort;

constexpr std::size_t kTrailer = 24;

void PutLe64(std::string& s, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

struct WorkDirectory : quillet::test::FuzzWorkDirectory {
    WorkDirectory() : FuzzWorkDirectory("repairjournalfuzz") { SaveOrAbort(path + "a.bin", Original()); }
};

const WorkDirectory& Work()
{
    static const WorkDirectory directory;
    return directory;
}

std::uint32_t Le32At(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

// The first file's identity fields, where the bytes have room for them, become a.bin's.
void TakeIdentity(std::string& bytes, const std::string& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        std::abort();
    if (bytes.size() < 32)
        return;
    const std::size_t at = 32 + Le32At(bytes, 28);
    if (at + 24 > bytes.size() || at < 32)
        return;
    PutLe64(bytes, at, static_cast<std::uint64_t>(st.st_dev));
    PutLe64(bytes, at + 8, static_cast<std::uint64_t>(st.st_ino));
    PutLe64(bytes, at + 16, static_cast<std::uint64_t>(st.st_size));
}

// The journal names its own file right after the magic.
void TakeOwnIdentity(std::string& bytes, const std::string& journal)
{
    SaveOrAbort(journal, "");
    struct stat st {};
    if (::stat(journal.c_str(), &st) != 0)
        std::abort();
    if (bytes.size() < 24)
        bytes.resize(24);
    PutLe64(bytes, 8, static_cast<std::uint64_t>(st.st_dev));
    PutLe64(bytes, 16, static_cast<std::uint64_t>(st.st_ino));
}

void FixTrailer(std::string& bytes)
{
    if (bytes.size() < kTrailer)
        bytes.resize(kTrailer);
    const std::size_t payload = bytes.size() - kTrailer;
    PutLe64(bytes, payload, bytes.size());
    const Md5Digest digest = Md5Of(bytes.data(), payload);
    std::copy(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(payload + 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const WorkDirectory& work = Work();
    const std::string file = work.path + "a.bin";
    const std::string journal = RepairJournalPath(work.path, "set");
    if (mode & 2)
        TakeIdentity(bytes, file);
    if (mode & 3) {
        TakeOwnIdentity(bytes, journal);
        FixTrailer(bytes);
    }
    // Written over the file made above, so it keeps the inode the journal names.
    SaveOrAbort(journal, bytes);

    MessageQueue window;
    SetMainWindow(&window);
    const RollbackResult result = RollBackRepairJournal("set.par2", work.path, journal, work.path);
    SetMainWindow(nullptr);
    while (window.TryTake()) {
    }

    const std::string original = Original();
    std::error_code error;
    // Nothing is written past the file's end, and nothing at all from a journal that is not whole.
    if (std::filesystem::file_size(file, error) != original.size())
        std::abort();
    if (result == RollbackResult::Torn || result == RollbackResult::NoJournal) {
        std::string now(original.size(), '\0');
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in || std::fread(now.data(), 1, now.size(), in) != now.size())
            std::abort();
        std::fclose(in);
        if (now != original)
            std::abort();
    }
    // Once taken, the journal goes, whatever it held; one not made here stays.
    if ((result == RollbackResult::Torn || result == RollbackResult::RolledBack) && std::filesystem::exists(journal))
        std::abort();
    ::unlink(journal.c_str());
    SaveOrAbort(file, original);
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzseeds.h"

#include <cstring>

namespace {

void WriteSeeds(const std::filesystem::path& directory)
{
    using quillet::test::SaveSeed;
    const std::string original = Original();
    MessageQueue window;
    SetMainWindow(&window);
    const std::string dir = std::filesystem::temp_directory_path() / "";
    const std::vector<std::vector<JournalTarget>> journals = {
        {{"a.bin", {}, {{0, 100}, {1000, 50}, {4000, 96}}}},
        {{"a.bin", {}, {}}, {"sub/b.bin", {}, {{10, 10}}}},
        {},
    };
    int n = 0;
    for (const std::vector<JournalTarget>& targets : journals) {
        const std::string path = dir + "quillet-journal-seed-" + std::to_string(::getpid());
        const ReadOriginal read = [&](std::size_t, std::uint64_t offset, void* buffer, std::size_t length) {
            std::memcpy(buffer, original.data() + offset % original.size(), std::min(length, original.size()));
            return true;
        };
        if (!WriteRepairJournal("seeds", path, targets, read, ""))
            std::exit(1);
        std::string bytes;
        {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            char buffer[4096];
            for (std::size_t got; in && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                bytes.append(buffer, got);
            if (in)
                std::fclose(in);
        }
        ::unlink(path.c_str());
        for (char mode : {'\0', '\1', '\2'})
            SaveSeed(directory, "journal-" + std::to_string(n) + "-mode" + std::to_string(int(mode)), std::string(1, mode) + bytes);
        ++n;
    }
    SetMainWindow(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, WriteSeeds);
}

#endif
