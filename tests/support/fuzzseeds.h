// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The seed-writer side every fuzz target shares: its directories and its files. Header-only, so
// the standalone fuzz build needs no support library.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet::test {

// Empties (or creates) every directory named on the command line; the first one receives the seeds,
// the others start empty for what the fuzzer finds. Nothing, after the usage line, without one.
inline std::optional<std::filesystem::path> SeedDirectories(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED_DIRECTORY [EMPTY_DIRECTORY...]\n", argv[0]);
        return std::nullopt;
    }
    for (int i = 1; i < argc; ++i) {
        std::filesystem::remove_all(argv[i]);
        std::filesystem::create_directories(argv[i]);
    }
    return std::filesystem::path(argv[1]);
}

// One seed file; a seed that cannot be written ends the writer with a failure.
inline void SaveSeed(const std::filesystem::path& directory, const std::string& name, const std::string& content)
{
    std::FILE* file = std::fopen((directory / name).c_str(), "wb");
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fclose(file) != 0)
        std::exit(1);
}

// A whole seed writer's main: the directories, then `write` fills the first one with seeds.
inline int RunSeedWriter(int argc, char** argv, void (*write)(const std::filesystem::path& directory))
{
    const auto seeds = SeedDirectories(argc, argv);
    if (!seeds)
        return 2;
    write(*seeds);
    return 0;
}

} // namespace quillet::test
