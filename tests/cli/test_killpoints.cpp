// SPDX-License-Identifier: GPL-3.0-or-later
// The program killed (SIGKILL) after every write of a pass in turn, then run again: nothing of the
// user's is ever missing or changed, no output is ever seen cut short under its final name, a file
// repaired where it lies is its damaged or its repaired self unless a journal of its original
// bytes lies beside it, and the second run ends with every output whole, its sources gone and
// nothing left over.
#include "checksum/crc32.h"
#include "support/rarwriter.h"
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

constexpr int kKilledStatus = 128 + 9; // as `timeout` passes on a child killed by SIGKILL
constexpr int kMaxKillPoints = 40;

enum class SetKind { Archive, Split, Repair };

// An archive set or a checksum-protected split set, beside a user's file of its output's name, or
// a PAR2 set whose data file is damaged in place.
struct KillTree {
    TempDir work;
    std::string monitor = work.File("dl");
    std::map<std::string, std::string> users; // never touched
    struct Set {
        std::map<std::string, std::string> sources; // consumed once the outputs are whole
        std::map<std::string, std::string> outputs; // what a complete pass makes
        // Outputs that hold these bytes before the pass, damaged where they lie.
        std::map<std::string, std::string> damaged;
        std::vector<std::string> remembered; // written by a complete pass, any bytes
    };
    Set archive;
    Set split;
    Set repair;

    explicit KillTree(SetKind kind)
    {
        if (kind == SetKind::Archive)
            MakeArchiveSet(monitor + "/rar/");
        else if (kind == SetKind::Split)
            MakeSplitSet(monitor + "/split/");
        else
            MakeRepairSet(monitor + "/par/");
        WriteFile(work.File("q.conf"), "[General]\nUseRecycleBin=false\nDeleteWhenDone=true\n");
    }

    // Two files over three volumes; the first one's name is the user's already.
    void MakeArchiveSet(const std::string& rar)
    {
        fs::create_directories(rar + "docs");
        users[rar + "docs/notes.txt"] = "the user's own notes";
        WriteFile(rar + "docs/notes.txt", users[rar + "docs/notes.txt"]);

        const std::string notes = TestBytes(150000, 11);
        const std::string movie = TestBytes(400000, 12);
        RarOptions volumes;
        volumes.dataPerVolume = 200000;
        for (const std::string& path : WriteRar(rar, "x", {{"docs/notes.txt", notes}, {"movie.mkv", movie}}, volumes))
            archive.sources[path] = ReadFile(path);
        archive.outputs[rar + "docs/notes (1).txt"] = notes;
        archive.outputs[rar + "movie.mkv"] = movie;
    }

    // Two pieces listed in a checksum list, joined beside the user's file of the joined name.
    void MakeSplitSet(const std::string& split)
    {
        fs::create_directories(split);
        users[split + "clip.avi"] = "the user's own clip";
        WriteFile(split + "clip.avi", users[split + "clip.avi"]);
        std::string sfv;
        std::string joined;
        for (const char* piece : {"clip.avi.001", "clip.avi.002"}) {
            const std::string bytes = TestBytes(300000, static_cast<std::uint32_t>(sfv.size() + 13));
            WriteFile(split + piece, bytes);
            this->split.sources[split + piece] = bytes;
            joined += bytes;
            char crc[16];
            std::snprintf(crc, sizeof crc, " %08X\r\n", Crc32(bytes.data(), bytes.size()));
            sfv += std::string(piece) + crc;
        }
        WriteFile(split + "clip.sfv", sfv);
        this->split.sources[split + "clip.sfv"] = sfv;
        this->split.outputs[split + "clip (1).avi"] = joined;
    }

    // Two blocks of a PAR2 set's file spoilt, the last (short) one among them: the repair writes
    // them into the file itself under a journal, as the spoilt originals would be deleted.
    void MakeRepairSet(const std::string& par)
    {
        fs::create_directories(par);
        const std::vector<Par2Input> inputs = {{"movie.mkv", TestBytes(24 * 4096 - 300, 14)}};
        WriteFile(par + "movie.mkv", inputs[0].data);
        Par2Options options;
        options.sliceSize = 4096;
        options.recoveryBlocks = 3;
        const Par2Set set = BuildPar2Set("movie", inputs, options);
        WritePar2Files(par, set);
        for (const Par2File& file : set.outputs)
            repair.outputs[par + file.name] = file.bytes;
        repair.outputs[par + "movie.mkv"] = inputs[0].data;
        InvertBytes(par + "movie.mkv", 5000, 20);
        InvertBytes(par + "movie.mkv", 23 * 4096 + 10, 5);
        repair.damaged[par + "movie.mkv"] = ReadFile(par + "movie.mkv");
        repair.remembered.push_back(par + "movie.qlt");
    }

    ProgramRun Run(int killAfterWrites) const
    {
        const std::string kill =
            killAfterWrites > 0 ? "QUILLET_TEST_KILL_AFTER_WRITES=" + std::to_string(killAfterWrites) + " " : "";
        return RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' " + kill +
                          "timeout 60 " + QUILLET_BINARY + " --headless --once -m " + monitor + " 2>&1 </dev/null");
    }

    // Every regular file below the monitor directory.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(monitor))
            if (entry.is_regular_file(/* links are not followed */) && !entry.is_symlink())
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // After a kill: the user's files as they were, no output cut short under its final name, and
    // a source gone only when every output is whole.
    void ExpectNothingLost() const
    {
        for (const auto& [path, bytes] : users)
            EXPECT_EQ(ReadFile(path), bytes) << path;
        for (const Set* set : {&archive, &split, &repair}) {
            bool allOutputs = true;
            for (const auto& [path, bytes] : set->outputs) {
                if (!Exists(path)) {
                    allOutputs = false;
                    continue;
                }
                if (const auto it = set->damaged.find(path); it != set->damaged.end()) {
                    const std::string now = ReadFile(path);
                    if (now != bytes)
                        allOutputs = false;
                    EXPECT_FALSE(Exists(path + ".1")) << "no backup: the file is repaired where it lies";
                    if (!Exists(fs::path(path).parent_path().string() + "/.movie.quillet-repair")) {
                        EXPECT_TRUE(now == bytes || now == it->second) << path << " is changed without a journal";
                    }
                    continue;
                }
                EXPECT_EQ(ReadFile(path).size(), bytes.size()) << path;
                EXPECT_TRUE(ReadFile(path) == bytes) << path;
            }
            for (const auto& [path, bytes] : set->sources) {
                if (Exists(path)) {
                    EXPECT_TRUE(ReadFile(path) == bytes) << path;
                } else {
                    EXPECT_TRUE(allOutputs) << path << " is gone before every output is whole";
                }
            }
        }
    }

    // After a complete pass: the user's files and the outputs, nothing else.
    void ExpectFinished() const
    {
        std::vector<std::string> expected;
        for (const auto* files : {&users, &archive.outputs, &split.outputs, &repair.outputs})
            for (const auto& [path, bytes] : *files) {
                expected.push_back(path);
                EXPECT_TRUE(ReadFile(path) == bytes) << path;
            }
        expected.insert(expected.end(), repair.remembered.begin(), repair.remembered.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(), expected);
    }
};

TEST(KillPoints, EveryWriteOfAPassCanBeKilledAndTheNextPassFinishes)
{
    // The split set is kept small in writes.
    const std::map<SetKind, std::string> names = {
        {SetKind::Archive, "archive"}, {SetKind::Split, "split"}, {SetKind::Repair, "repair in place"}};
    for (const SetKind kind : {SetKind::Archive, SetKind::Split, SetKind::Repair}) {
        int completedAt = 0;
        for (int kill = 1; kill <= kMaxKillPoints && completedAt == 0; ++kill) {
            SCOPED_TRACE(names.at(kind) + " killed after write " + std::to_string(kill));
            KillTree tree(kind);
            const ProgramRun killed = tree.Run(kill);
            if (killed.status != kKilledStatus) {
                EXPECT_EQ(killed.status, 0) << killed.output;
                completedAt = kill;
                tree.ExpectFinished();
                break;
            }
            tree.ExpectNothingLost();
            const ProgramRun again = tree.Run(0);
            EXPECT_EQ(again.status, 0) << again.output;
            tree.ExpectFinished();
        }
        EXPECT_GT(completedAt, 2) << "the pass writes more than twice";
    }
}

} // namespace
} // namespace quillet::test
