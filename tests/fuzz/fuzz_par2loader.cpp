// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the PAR 2.0 packet layer: the input becomes recovery files that are loaded,
// checked and walked the way the verifier will walk them.
//
// Input: the first byte picks the mode.
// - even: the rest is one recovery file as is, and also the body of one packet of every kind
//   handed straight to the parsers (random bytes rarely carry a matching packet hash, so this
//   is how the body rules get reached);
// - odd: the rest is a recipe of records {op, length (2 bytes, little-endian), bytes} that is
//   turned into packets with correct hashes, so the acceptance rules, duplicates, set ids and
//   the consistency check are reached too.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes a small seed corpus
// into the directory given as its first argument and leaves every further directory empty (the
// fuzzer's working corpus, fresh for each run).

#include "io/diskfile.h"
#include "checksum/md5.h"
#include "repair/par2/par2loader.h"
#include "repair/par2/par2packets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quillet;

// Records are cut to this many bytes so that one input stays fast.
constexpr std::size_t kMaxRecord = 8192;
constexpr std::size_t kMaxFiles = 3;

enum Op : std::uint8_t { OpMain, OpDesc, OpIfsc, OpRecv, OpCreator, OpUnknown, OpGarbage, OpNextFile };

std::string Le64(std::uint64_t v)
{
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

Md5Digest SetIdFor(int which)
{
    Md5Digest id;
    id.fill(static_cast<std::uint8_t>(which == 0 ? 0xa1 : 0xb2));
    return id;
}

std::string TypeText(Par2PacketKind kind)
{
    const Par2PacketType type = Par2TypeOf(kind);
    std::string text(type.begin(), type.end());
    if (kind == Par2PacketKind::Unknown)
        text = std::string("PAR 2.0\0CommASCI", 16);
    return text;
}

// A packet with a correct hash; the body is padded to whole words unless aligned is false.
std::string MakePacket(const Md5Digest& setId, Par2PacketKind kind, std::string body, bool aligned = true)
{
    if (aligned)
        body.resize((body.size() + 3) / 4 * 4, '\0');
    const std::string tail = std::string(setId.begin(), setId.end()) + TypeText(kind) + body;
    const Md5Digest hash = Md5Of(tail.data(), tail.size());
    return std::string(kPar2Magic.begin(), kPar2Magic.end()) + Le64(64 + body.size()) +
           std::string(hash.begin(), hash.end()) + tail;
}

// Turns a recipe into up to kMaxFiles file contents.
std::vector<std::string> FilesFromRecipe(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> files(1);
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
        at += 3;
        length = std::min({length, size - at, kMaxRecord});
        const std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;

        const Md5Digest setId = SetIdFor((op >> 3) & 1);
        const bool aligned = (op & 0x10) == 0;
        switch (static_cast<Op>(op & 7)) {
        case OpMain: files.back() += MakePacket(setId, Par2PacketKind::Main, bytes, aligned); break;
        case OpDesc: files.back() += MakePacket(setId, Par2PacketKind::FileDescription, bytes, aligned); break;
        case OpIfsc: files.back() += MakePacket(setId, Par2PacketKind::Verification, bytes, aligned); break;
        case OpRecv: files.back() += MakePacket(setId, Par2PacketKind::RecoverySlice, bytes, aligned); break;
        case OpCreator: files.back() += MakePacket(setId, Par2PacketKind::Creator, bytes, aligned); break;
        case OpUnknown: // a kind the loader passes over, or a Unicode file name
            files.back() += MakePacket(setId, (op & 0x20) ? Par2PacketKind::UnicodeFileName : Par2PacketKind::Unknown,
                                       bytes, aligned);
            break;
        case OpGarbage: files.back() += bytes; break;
        case OpNextFile:
            if (files.size() < kMaxFiles)
                files.emplace_back();
            files.back() += bytes;
            break;
        }
    }
    return files;
}

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

namespace {

// Input files live in memory: rewriting a real file per input costs more than the loading itself.
// The loader opens them by a path like any recovery file.
std::string InputFile(std::size_t index, const std::string& content)
{
    static int fds[kMaxFiles] = {-1, -1, -1};
    int& fd = fds[index];
    if (fd < 0)
        fd = ::memfd_create(("par2-input" + std::to_string(index)).c_str(), MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        std::abort();
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (written <= 0)
            std::abort();
        done += static_cast<std::size_t>(written);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// Reads every field the verifier and the repair will read, so that any out-of-range access shows.
std::uint64_t Walk(const Par2PacketSet& set)
{
    std::uint64_t sum = set.SetId()[0];
    if (const MainPacket* main = set.Main()) {
        sum += main->BlockSize() + main->RecoverableFileCount();
        for (std::uint32_t i = 0; i < main->TotalFileCount(); ++i) {
            const auto it = set.SourceFiles().find(main->FileId(i));
            sum += it == set.SourceFiles().end() ? 1 : 2;
        }
    }
    if (const CreatorPacket* creator = set.Creator())
        sum += creator->Text().size();
    for (const auto& [id, packets] : set.SourceFiles()) {
        sum += id[15];
        if (packets.description)
            sum += packets.description->FileName().size() + packets.description->FileLength() +
                   packets.description->Hash16k()[0] + packets.description->HashFull()[0];
        if (const VerificationPacket* ifsc = packets.verification.get()) {
            sum += ifsc->FileId()[0];
            for (std::uint32_t i = 0; i < ifsc->BlockCount(); ++i)
                sum += ifsc->Entry(i).crc + ifsc->Entry(i).hash[0];
        }
    }
    for (const auto& [exponent, packet] : set.RecoveryPackets()) {
        if (packet.Exponent() != exponent || packet.File() == nullptr ||
            packet.DataOffset() + packet.DataLength() != packet.Offset() + packet.PacketLength() ||
            packet.DataOffset() + packet.DataLength() > packet.File()->FileSize())
            std::abort();
        sum += packet.HeaderBytes()[8];
    }
    return sum;
}

// The body given straight to the parser of each kind, without the hash the scanner would demand.
void ParseDirectly(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), std::min(size, kMaxRecord));
    const Md5Digest setId = SetIdFor(0);
    const auto load = [&](CriticalPacket& packet) {
        const std::string bytes = MakePacket(setId, packet.Kind(), body);
        return packet.Load({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    volatile std::uint64_t sink = 0;
    if (MainPacket main; load(main))
        for (std::uint32_t i = 0; i < main.TotalFileCount(); ++i)
            sink = sink + main.FileId(i)[0];
    if (DescriptionPacket desc; load(desc))
        sink = sink + desc.FileName().size() + desc.FileLength();
    if (VerificationPacket ifsc; load(ifsc))
        for (std::uint32_t i = 0; i < ifsc.BlockCount(); ++i)
            sink = sink + ifsc.Entry(i).crc;
    if (CreatorPacket creator; load(creator))
        sink = sink + creator.Text().size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool recipe = (data[0] & 1) != 0;
    ++data;
    --size;

    std::vector<std::string> files;
    if (recipe) {
        files = FilesFromRecipe(data, size);
    } else {
        files.emplace_back(reinterpret_cast<const char*>(data), size);
        ParseDirectly(data, size);
    }

    DiskFileMap fileMap;
    Par2PacketSet set("fuzz", fileMap);
    std::string first;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = InputFile(i, files[i]);
        set.LoadRecoveryFile(path, true, static_cast<int>(i * 1000 / files.size()), static_cast<int>(files.size()));
        if (i == 0)
            first = path;
    }
    // Loading a file twice must add nothing.
    const std::size_t slices = set.RecoveryPackets().size();
    set.LoadRecoveryFile(first, true, 0, 1);
    if (set.RecoveryPackets().size() != slices)
        std::abort();

    volatile std::uint64_t sink = Walk(set);
    if (set.CheckCriticalPackets())
        sink = sink + Walk(set);
    (void)sink;
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzseeds.h"
#include "support/par2writer.h"

namespace {

std::string Record(Op op, const std::string& bytes, int setIndex = 0)
{
    const auto length = static_cast<std::uint16_t>(bytes.size());
    std::string record(1, static_cast<char>(op | (setIndex << 3)));
    record += static_cast<char>(length & 0xff);
    record += static_cast<char>(length >> 8);
    return record + bytes;
}

std::string Raw(const Md5Digest& d)
{
    return std::string(d.begin(), d.end());
}

Md5Digest FileId(char c)
{
    Md5Digest id;
    id.fill(static_cast<std::uint8_t>(c));
    return id;
}

std::string MainBody(std::uint64_t blockSize, std::uint32_t recoverable, const std::string& ids)
{
    std::string count(4, '\0');
    for (int i = 0; i < 4; ++i)
        count[i] = static_cast<char>(recoverable >> (8 * i));
    return Le64(blockSize) + count + ids;
}

std::string DescBody(char id, std::uint64_t length, const std::string& name)
{
    return Raw(FileId(id)) + Raw(FileId('h')) + Raw(FileId('h')) + Le64(length) + name;
}

std::string IfscBody(char id, int blocks)
{
    std::string body = Raw(FileId(id));
    for (int i = 0; i < blocks; ++i)
        body += Raw(FileId(static_cast<char>('a' + i))) + "crc" + static_cast<char>(i);
    return body;
}

std::string RecvBody(std::uint32_t exponent, std::size_t length)
{
    std::string body(4 + length, 'r');
    for (int i = 0; i < 4; ++i)
        body[i] = static_cast<char>(exponent >> (8 * i));
    return body;
}

void Save(const std::filesystem::path& directory, const std::string& name, const std::string& content)
{
    quillet::test::SaveSeed(directory, name, content);
}

void WriteSeeds(const std::filesystem::path& directory)
{
    const std::string recipe = Record(OpDesc, DescBody('1', 100, "one.bin")) + Record(OpIfsc, IfscBody('1', 2)) +
                               Record(OpDesc, DescBody('2', 64, "two.bin")) + Record(OpIfsc, IfscBody('2', 1)) +
                               Record(OpMain, MainBody(64, 2, Raw(FileId('1')) + Raw(FileId('2')))) +
                               Record(OpCreator, "seed writer") + Record(OpRecv, RecvBody(0, 64)) +
                               Record(OpRecv, RecvBody(1, 60)) + Record(OpGarbage, "PAR2 garbage");
    Save(directory, "recipe-set", "\x01" + recipe);
    Save(directory, "recipe-two-files",
         "\x01" + recipe + Record(OpNextFile, "") + Record(OpMain, MainBody(32, 0, ""), 1) +
             Record(OpRecv, RecvBody(2, 64)) + Record(OpUnknown, "name"));

    // The same packets as a plain file, with garbage and a damaged copy in front.
    std::vector<std::string> files = FilesFromRecipe(reinterpret_cast<const std::uint8_t*>(recipe.data()), recipe.size());
    std::string damaged = files[0].substr(0, 100);
    damaged[90] ^= 1;
    Save(directory, "raw-set", std::string(1, '\0') + "garbage" + damaged + files[0]);
    // Bodies for the direct parsers.
    Save(directory, "raw-main-body", std::string(1, '\0') + MainBody(1024, 1, Raw(FileId('1'))));
    Save(directory, "raw-desc-body", std::string(1, '\0') + DescBody('3', 5, "x"));

    // Real recovery files from the project's PAR 2.0 writer: an index and its volumes.
    quillet::test::Par2Options options;
    options.sliceSize = 256;
    options.recoveryBlocks = 3;
    options.volumes = 2;
    const auto set = quillet::test::BuildPar2Set(
        "seed", {{"a.bin", quillet::test::TestBytes(700, 1)}, {"dir/b.bin", quillet::test::TestBytes(300, 2)}},
        options);
    for (const auto& output : set.outputs)
        Save(directory, "writer-" + output.name, std::string(1, '\0') + output.bytes);
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, WriteSeeds);
}

#endif
