// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the data set bench/compare.sh measures: 4 files of pseudo-random bytes (MIB mebibytes in
// all, sizes not whole numbers of slices), a PAR2 set over them with 1 MiB slices and 20 recovery
// blocks (set.par2 and its volumes), and set.sfv listing the 4 files.
//
//   bench_makeset DIRECTORY MIB
//
// DIRECTORY must exist and hold none of these names: nothing is overwritten.

#include "checksum/crc32.h"
#include "gf/multiplyadd.h"
#include "support/par2writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

void WriteNew(const std::string& path, const std::string& bytes)
{
    if (std::filesystem::exists(path))
        throw std::runtime_error(path + " exists already");
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strtoull(argv[2], nullptr, 10) < 8) {
        std::fprintf(stderr, "usage: %s DIRECTORY MIB (at least 8)\n", argv[0]);
        return 2;
    }
    try {
        std::string dir = argv[1];
        if (dir.back() != '/')
            dir += '/';
        const std::uint64_t total = std::strtoull(argv[2], nullptr, 10) * kMiB;
        const std::uint64_t quarter = total / 4;
        const std::vector<std::uint64_t> sizes{quarter + 333333, quarter - 333333 + 1001, quarter - 1001 + 7,
                                               total - 3 * quarter - 7};
        std::vector<quillet::test::Par2Input> inputs;
        std::string sfv = "; four files of pseudo-random bytes\n";
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            inputs.push_back({name, quillet::test::TestBytes(sizes[i], static_cast<std::uint32_t>(101 + i)), true});
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", quillet::Crc32(inputs.back().data.data(), inputs.back().data.size()));
            sfv += name + " " + crc + "\n";
        }
        quillet::test::Par2Options options;
        options.sliceSize = kMiB;
        options.recoveryBlocks = 20;
        options.multiplyAdd = quillet::GfMultiplyAdd16;
        const quillet::test::Par2Set set = quillet::test::BuildPar2Set("set", inputs, options);
        for (const auto& input : inputs)
            WriteNew(dir + input.name, input.data);
        for (const auto& output : set.outputs)
            WriteNew(dir + output.name, output.bytes);
        WriteNew(dir + "set.sfv", sfv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
