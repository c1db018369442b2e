// SPDX-License-Identifier: GPL-3.0-or-later
// Every file of every writer fixture, cut short at a range of offsets or with bytes inverted, run
// through its engine: nothing crashes or hangs, and a set called complete has every data file
// byte for byte as it was written. A damaged recovery file may still leave a complete set.
#include "app/messages.h"
#include "app/reports.h"
#include "repair/sfv/checksumlist.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "repair/par1/par1repairer.h"
#include "repair/par2/par2repairer.h"
#include "repair/sfv/sfvrepairer.h"
#include "support/enginerun.h"
#include "support/par1writer.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

using Files = std::map<std::string, std::string>; // name -> bytes

struct Damage {
    std::string label;
    std::function<std::string(const std::string&)> apply;
};

// Cuts at the start, inside the first header, at a few fractions and just before the end; inverts
// single bytes at the same places and a run of 16 in the middle.
std::vector<Damage> DamagesFor(std::size_t size)
{
    std::vector<std::size_t> offsets = {0, 1, 8, 31, 63, 64, size / 4, size / 3, size / 2, size * 3 / 4, size - 1};
    std::vector<Damage> damages;
    for (std::size_t at : offsets) {
        if (at >= size)
            continue;
        damages.push_back({"cut at " + std::to_string(at), [at](const std::string& b) { return b.substr(0, at); }});
        damages.push_back({"byte " + std::to_string(at) + " inverted", [at](const std::string& b) {
                               std::string out = b;
                               out[at] = static_cast<char>(~out[at]);
                               return out;
                           }});
    }
    if (size > 32)
        damages.push_back({"16 bytes inverted in the middle", [](const std::string& b) {
                               std::string out = b;
                               for (std::size_t i = b.size() / 2 - 8; i < b.size() / 2 + 8; ++i)
                                   out[i] = static_cast<char>(~out[i]);
                               return out;
                           }});
    return damages;
}

using MakeEngine = std::function<std::unique_ptr<IParRepairer>()>;

struct Fixture {
    std::string label;
    std::string describing; // the file the engine is given
    Files recovery;         // describing and recovery files
    Files data;             // the data files as written
    MakeEngine engine;
    // The data files the set in `directory` still names; all of them when not given. A checksum
    // list cut short names fewer files, and nothing can tell that it was longer.
    std::function<std::set<std::string>(const std::string& directory)> named;
};

class DamageTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override { SetMainWindow(nullptr); }

    // Every damage of every file of the fixture, verified only and verified with repair.
    void RunAll(const Fixture& fixture)
    {
        const auto start = std::chrono::steady_clock::now();
        std::size_t runs = 0;
        Files all = fixture.recovery;
        all.insert(fixture.data.begin(), fixture.data.end());
        for (const auto& [name, bytes] : all) {
            for (const Damage& damage : DamagesFor(bytes.size())) {
                for (const bool verifyOnly : {true, false}) {
                    Files files = all;
                    files[name] = damage.apply(bytes);
                    RunOne(fixture, files, verifyOnly,
                           fixture.label + ": " + name + ", " + damage.label + (verifyOnly ? ", verify" : ", repair"));
                    ++runs;
                }
            }
        }
        EXPECT_GT(runs, 40u);
        // A guard against a hang or a blow-up, not a claim about speed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << fixture.label;
    }

    // A damaged data file beside recovery files all damaged at the same place: whatever is lost, a
    // data file that stays damaged is never called complete while the set still names it.
    void RunCombined(const Fixture& fixture)
    {
        Files all = fixture.recovery;
        all.insert(fixture.data.begin(), fixture.data.end());
        for (const auto& [dataName, dataBytes] : fixture.data) {
            std::string damagedData = dataBytes;
            damagedData[dataBytes.size() / 2] = static_cast<char>(~damagedData[dataBytes.size() / 2]);
            std::size_t smallest = SIZE_MAX;
            for (const auto& [name, bytes] : fixture.recovery)
                smallest = std::min(smallest, bytes.size());
            for (const Damage& damage : DamagesFor(smallest)) {
                Files files = all;
                files[dataName] = damagedData;
                for (const auto& [name, bytes] : fixture.recovery)
                    files[name] = damage.apply(bytes);
                RunOne(fixture, files, false,
                       fixture.label + ": " + dataName + " damaged, every recovery file " + damage.label);
            }
        }
    }

    void RunOne(const Fixture& fixture, const Files& files, bool verifyOnly, const std::string& what)
    {
        TempDir dir;
        for (const auto& [name, bytes] : files)
            WriteFile(dir.File(name), bytes);
        const auto engine = fixture.engine();
        const EngineOutcome outcome = RunEngine(*engine, m_queue, dir.Path(), fixture.describing, verifyOnly);
        EXPECT_EQ(outcome.ok, outcome.result == ResultSuccess) << what;
        EXPECT_EQ(outcome.done.size(), outcome.ok ? 0u : 1u) << what;
        if (!outcome.ok)
            return;
        // Complete: every data file is there as written, whatever happened to the recovery files.
        const std::set<std::string> named = fixture.named ? fixture.named(dir.Path()) : std::set<std::string>{};
        for (const auto& [name, bytes] : fixture.data) {
            if (fixture.named && !named.count(dir.File(name)))
                continue;
            EXPECT_TRUE(Exists(dir.File(name)) && ReadFile(dir.File(name)) == bytes)
                << what << ": called complete, but " << name << " differs";
        }
    }

    MessageQueue m_queue;
};

std::vector<Par2Input> Par2Inputs()
{
    return {{"a.bin", TestBytes(2500, 11)}, {"b.bin", TestBytes(700, 12)}, {"c.txt", TestBytes(90, 13)}};
}

Fixture Par2FixtureWith(const std::string& label, const Par2Options& options)
{
    Fixture fixture{label, "set.par2", {}, {}, [] { return std::make_unique<Par2Repairer>("set.par2"); }, {}};
    const Par2Set set = BuildPar2Set("set", Par2Inputs(), options);
    for (const Par2File& output : set.outputs)
        fixture.recovery[output.name] = output.bytes;
    for (const Par2Input& input : Par2Inputs())
        fixture.data[input.name] = input.data;
    return fixture;
}

TEST_F(DamageTest, Par2WithRecoveryVolumes)
{
    Par2Options options;
    options.sliceSize = 512;
    options.recoveryBlocks = 3;
    options.volumes = 2;
    RunAll(Par2FixtureWith("PAR2", options));
}

TEST_F(DamageTest, Par2DamagedDataBesideDamagedRecoveryFiles)
{
    Par2Options options;
    options.sliceSize = 512;
    options.recoveryBlocks = 3;
    options.volumes = 2;
    RunCombined(Par2FixtureWith("PAR2", options));
    options = {};
    options.sliceSize = 256;
    RunCombined(Par2FixtureWith("PAR2 index only", options));
}

TEST_F(DamageTest, Par2IndexOnly)
{
    Par2Options options;
    options.sliceSize = 256;
    RunAll(Par2FixtureWith("PAR2 index only", options));
}

TEST_F(DamageTest, Par1WithRecoveryVolumes)
{
    const std::vector<Par1Input> inputs = {{"a.bin", TestBytes(1500, 21)}, {"b.bin", TestBytes(400, 22)}};
    Par1Options options;
    options.volumes = {1, 2};
    const Par1Set set = BuildPar1Set("set", inputs, options);
    Fixture fixture{"PAR1", "set.par", {}, {}, [] { return std::make_unique<Par1Repairer>("set.par"); }, {}};
    for (const Par1File& output : set.outputs)
        fixture.recovery[output.name] = output.bytes;
    for (const Par1Input& input : inputs)
        fixture.data[input.name] = input.data;
    RunAll(fixture);
    RunCombined(fixture);
}

Fixture ChecksumFixture(const std::string& listName, bool sfv)
{
    Fixture fixture{listName, listName, {}, {}, [listName] { return std::make_unique<SfvRepairer>(listName); },
                    [listName, sfv](const std::string& directory) {
                        std::set<std::string> paths;
                        const ChecksumKind kind = sfv ? ChecksumKind::Sfv : ChecksumKind::Md5;
                        for (const ChecksumEntry& entry : ParseChecksumList(kind, directory + listName, {}).entries)
                            paths.insert(entry.path);
                        return paths;
                    }};
    fixture.data = {{"a.bin", TestBytes(3000, 31)}, {"b.bin", TestBytes(200, 32)}, {"c.bin", "c"}};
    std::string list = sfv ? "; written by the test\r\n" : "";
    for (const auto& [name, bytes] : fixture.data) {
        char line[128];
        if (sfv)
            std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(bytes.data(), bytes.size()));
        else
            std::snprintf(line, sizeof line, "%s *%s\n", Md5Hex(Md5Of(bytes.data(), bytes.size())).c_str(),
                          name.c_str());
        list += line;
    }
    fixture.recovery[listName] = list;
    return fixture;
}

TEST_F(DamageTest, SfvList)
{
    RunAll(ChecksumFixture("set.sfv", true));
    RunCombined(ChecksumFixture("set.sfv", true));
}

TEST_F(DamageTest, Md5List)
{
    RunAll(ChecksumFixture("set.md5", false));
    RunCombined(ChecksumFixture("set.md5", false));
}

// One file listed twice, once with a wrong checksum (also through another spelling of its path):
// the list does not hold for it.
TEST_F(DamageTest, AFileListedTwiceMustMatchEachListedChecksum)
{
    const std::string a = "alpha";
    char good[64];
    std::snprintf(good, sizeof good, "%08X", Crc32(a.data(), a.size()));
    const std::string md5 = Md5Hex(Md5Of(a.data(), a.size()));
    const std::string wrongMd5(32, 'f');
    const std::pair<std::string, std::string> lists[] = {
        {"set.sfv", "a.bin " + std::string(good) + "\na.bin DEADBEEF\n"},
        {"set.sfv", "a.bin DEADBEEF\na.bin " + std::string(good) + "\n"},
        {"set.md5", md5 + " *a.bin\n" + wrongMd5 + "  sub/../a.bin\n"},
    };
    for (const auto& [name, list] : lists) {
        TempDir dir;
        WriteFile(dir.File("a.bin"), a);
        WriteFile(dir.File(name), list);
        std::filesystem::create_directory(dir.File("sub"));
        SfvRepairer engine(name);
        const EngineOutcome outcome = RunEngine(engine, m_queue, dir.Path(), name, true);
        EXPECT_FALSE(outcome.ok) << list;
        EXPECT_EQ(outcome.CountDetail("Target: \"a.bin\" - Already Verified"), 0u) << list;
    }
}

} // namespace
} // namespace quillet::test
