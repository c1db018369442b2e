// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the small monitor directory the web tests process: two SFV sets, a PAR2 set with a
// damaged file to repair and a ZIP archive encrypted with the password given.
//   webfixture DIRECTORY PASSWORD
#include "checksum/crc32.h"
#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

using namespace quillet::test;

void WriteSfvSet(const std::string& directory, const std::string& name, int files, std::uint32_t seed)
{
    std::filesystem::create_directories(directory);
    std::string list = "; checksums\r\n";
    for (int i = 0; i < files; ++i) {
        const std::string file = name + "-" + std::to_string(i + 1) + ".bin";
        const std::string bytes = TestBytes(200 * 1024, seed + static_cast<std::uint32_t>(i));
        WriteFile(directory + file, bytes);
        char line[256];
        std::snprintf(line, sizeof line, "%s %08X\r\n", file.c_str(), quillet::Crc32(bytes.data(), bytes.size()));
        list += line;
    }
    WriteFile(directory + name + ".sfv", list);
}

void WriteDamagedPar2Set(const std::string& directory)
{
    std::filesystem::create_directories(directory);
    std::vector<Par2Input> inputs = {{"holiday.mkv", TestBytes(600 * 1024, 40)}, {"holiday.nfo", TestBytes(3000, 41)}};
    Par2Options options;
    options.sliceSize = 16 * 1024;
    options.recoveryBlocks = 8;
    WritePar2Files(directory, BuildPar2Set("holiday", inputs, options));
    std::string damaged = inputs[0].data;
    for (std::size_t i = 0; i < 4 * 16 * 1024; i += 997)
        damaged[i] = static_cast<char>(~damaged[i]);
    WriteFile(directory + "holiday.mkv", damaged);
    WriteFile(directory + "holiday.nfo", inputs[1].data);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: webfixture DIRECTORY PASSWORD\n");
        return 2;
    }
    try {
        const std::string root = std::string(argv[1]) + "/";
        WriteSfvSet(root + "alpha/", "alpha", 3, 10);
        WriteSfvSet(root + "beta/", "beta", 2, 20);
        WriteDamagedPar2Set(root + "holiday/");
        std::filesystem::create_directories(root + "secret");
        WriteFile(root + "secret/secret.zip",
                  BuildArchive({{"secret.txt", TestBytes(5000, 50)}, {"notes.txt", "the notes\n"}}, ArchiveFormat::Zip,
                               argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "webfixture: %s\n", error.what());
        return 1;
    }
    return 0;
}
