// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a PAR2 set of any size in little disk space, for measuring how verification scales: 4
// sparse files of GIB/4 gibibytes each (the last short of a whole slice), every 1 MiB slice
// holding 4 KiB of pseudo-random bytes and then a hole, so that every slice differs; and set.par2
// with their descriptions and slice checksums (no recovery blocks: verifying intact data needs
// none). The page cache cannot hold a set larger than memory, so measure it with the cache
// emptied, beside a small set made the same way.
//
//   bench_makesparseset DIRECTORY GIB
//
// DIRECTORY must exist and hold none of these names: nothing is overwritten.

#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "checksum/md5multi.h"
#include "repair/filechecksummer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using quillet::Md5Digest;

constexpr std::uint64_t kSlice = 1u << 20;
constexpr std::size_t kHead = 4096; // data at the start of each slice
constexpr std::size_t kBatch = 32;  // slices hashed side by side

void PutLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutDigest(std::string& out, const Md5Digest& digest)
{
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

Md5Digest Md5OfString(const std::string& bytes)
{
    return quillet::Md5Of(bytes.data(), bytes.size());
}

std::string Packet(const Md5Digest& setId, const char* kind, const std::string& body)
{
    std::string hashed;
    PutDigest(hashed, setId);
    std::string type("PAR 2.0\0", 8);
    type += kind;
    type.resize(16, '\0');
    hashed += type + body;
    std::string packet("PAR2\0PKT", 8);
    PutLE(packet, 64 + body.size(), 8);
    PutDigest(packet, Md5OfString(hashed));
    return packet + hashed;
}

// The pseudo-random start of slice `slice` of file `file`.
void FillHead(unsigned char* out, std::uint32_t file, std::uint64_t slice)
{
    std::uint64_t x = (std::uint64_t{file} << 40) ^ (slice * 0x9E3779B97F4A7C15ull) ^ 0x1234567;
    for (std::size_t i = 0; i < kHead; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<unsigned char>(x >> 24);
    }
}

struct FileSums {
    std::string name;
    std::uint64_t length = 0;
    Md5Digest full{}, head{}, id{};
    std::vector<std::pair<Md5Digest, std::uint32_t>> slices;
};

// Writes the file and computes its sums.
void MakeFile(const std::string& path, std::uint32_t index, std::uint64_t length, FileSums& sums)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const std::uint64_t slices = (length + kSlice - 1) / kSlice;
    std::vector<unsigned char> batch(kBatch * kSlice, 0);
    quillet::Md5 full;
    for (std::uint64_t first = 0; first < slices; first += kBatch) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, slices - first));
        std::vector<quillet::Md5Input> inputs(count);
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char* slice = batch.data() + i * kSlice;
            FillHead(slice, index, first + i);
            const std::uint64_t at = (first + i) * kSlice;
            const auto data = static_cast<std::size_t>(std::min<std::uint64_t>(kHead, length - at));
            std::memset(slice + data, 0, kHead - data); // past the end of the file: zeros
            if (::pwrite(fd, slice, data, static_cast<off_t>(at)) != static_cast<ssize_t>(data))
                throw std::runtime_error("cannot write " + path);
            inputs[i] = {slice, static_cast<std::size_t>(kSlice)};
            const auto inFile = static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, length - at));
            full.Update(slice, data);
            quillet::Md5UpdateZeros(full, inFile - data);
        }
        std::vector<Md5Digest> digests(count);
        quillet::Md5Many(inputs, digests.data());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t crc = quillet::Crc32WithZeros(quillet::Crc32(inputs[i].data, kHead), kSlice - kHead);
            sums.slices.emplace_back(digests[i], crc);
        }
    }
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::close(fd) != 0)
        throw std::runtime_error("cannot finish " + path);
    sums.full = full.Final();
    std::vector<unsigned char> head(16384, 0);
    FillHead(head.data(), index, 0);
    sums.head = quillet::Md5Of(head.data(), std::min<std::size_t>(head.size(), length));
    sums.length = length;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strtoull(argv[2], nullptr, 10) < 1) {
        std::fprintf(stderr, "usage: %s DIRECTORY GIB (at least 1)\n", argv[0]);
        return 2;
    }
    try {
        std::string dir = argv[1];
        if (dir.back() != '/')
            dir += '/';
        const std::uint64_t each = std::strtoull(argv[2], nullptr, 10) * (std::uint64_t{1} << 30) / 4;
        std::vector<FileSums> files(4);
        std::vector<std::thread> threads;
        for (std::uint32_t i = 0; i < 4; ++i) {
            files[i].name = "file" + std::to_string(i) + ".bin";
            const std::uint64_t length = i == 3 ? each - 12345 : each;
            threads.emplace_back([&, i, length] { MakeFile(dir + files[i].name, i, length, files[i]); });
        }
        for (std::thread& thread : threads)
            thread.join();

        for (FileSums& file : files) {
            std::string idSource;
            PutDigest(idSource, file.head);
            PutLE(idSource, file.length, 8);
            idSource += file.name;
            file.id = Md5OfString(idSource);
        }
        // The main packet lists the files by id, compared as 16-byte numbers.
        std::sort(files.begin(), files.end(), [](const FileSums& a, const FileSums& b) {
            return std::lexicographical_compare(a.id.rbegin(), a.id.rend(), b.id.rbegin(), b.id.rend());
        });
        std::string main;
        PutLE(main, kSlice, 8);
        PutLE(main, files.size(), 4);
        for (const FileSums& file : files)
            PutDigest(main, file.id);
        const Md5Digest setId = Md5OfString(main);
        std::string index = Packet(setId, "Main", main);
        for (const FileSums& file : files) {
            std::string description;
            PutDigest(description, file.id);
            PutDigest(description, file.full);
            PutDigest(description, file.head);
            PutLE(description, file.length, 8);
            description += file.name;
            description.resize((description.size() + 3) / 4 * 4, '\0');
            index += Packet(setId, "FileDesc", description);
            std::string checksums;
            PutDigest(checksums, file.id);
            for (const auto& [md5, crc] : file.slices) {
                PutDigest(checksums, md5);
                PutLE(checksums, crc, 4);
            }
            index += Packet(setId, "IFSC", checksums);
        }
        const std::string path = dir + "set.par2";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::write(fd, index.data(), index.size()) != static_cast<ssize_t>(index.size()) || ::close(fd) != 0)
            throw std::runtime_error("cannot write " + path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
