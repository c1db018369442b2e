// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of archive the RAR test writer makes, and encrypted 7z archives made by 7-Zip, damaged
// the way transfers damage files: cut short at a range of offsets, and with single bytes flipped,
// in the first, a middle and the last volume. Each damaged set goes through the extraction engine with the right password at hand.
// Nothing may crash or hang, the volumes stay as they were, and a set counts as extracted only
// when every file came out whole and exact (a cut that removes nothing but a RAR 4.x end block
// leaves a complete archive); a flipped byte is always found.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "support/corpus.h"
#include "support/installedui.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/sevenzipmaker.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "secret";

struct RightPassword : UserPrompts {
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string&, int) override { return password; }
    std::string password = kPassword;
};

const std::vector<RarEntry>& Entries()
{
    static const std::vector<RarEntry> entries = {
        {"big.bin", TestBytes(1600, 51)}, // spans volumes
        {"dir", "", true},
        {"dir/small.txt", "nineteen bytes ...\n"},
        {"empty.txt", ""},
        {"tail.bin", TestBytes(1200, 52)}, // a file after the one that spans volumes
    };
    return entries;
}

struct Fixture {
    std::string name;
    RarOptions options;
};

std::vector<Fixture> Fixtures()
{
    std::vector<Fixture> fixtures;
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        const std::string prefix = format == RarFormat::Rar4 ? "RAR4 " : "RAR5 ";
        for (int kind = 0; kind < 4; ++kind) {
            RarOptions options;
            options.format = format;
            options.kdfLog2 = 1; // RAR 5.0 keys stay cheap; RAR 4.x has a fixed count
            options.dataPerVolume = kind == 0 ? 0 : 1000;
            if (kind >= 2)
                options.password = kPassword;
            options.encryptHeaders = kind == 3;
            static const char* const kinds[] = {"stored", "volumes", "-p volumes", "-hp volumes"};
            fixtures.push_back({prefix + kinds[kind], options});
        }
    }
    return fixtures;
}

class RarDamageTest : public ::testing::Test {
protected:
    // Extracts the set with volume `damaged` replaced by `bytes`; true when it claimed success.
    bool Extract(const std::vector<RarVolume>& volumes, std::size_t damaged, const std::string& bytes)
    {
        const std::string dir = m_work.File("set");
        const std::string out = m_work.File("out");
        fs::remove_all(dir);
        fs::remove_all(out);
        fs::create_directories(dir);
        fs::create_directories(out);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            paths.push_back(dir + "/" + volumes[i].name);
            WriteFile(paths.back(), i == damaged ? bytes : volumes[i].bytes);
        }
        const auto consumed = ExtractArchive("set", paths.front(), out);
        m_details.clear();
        while (auto message = m_window.TryTake())
            if (message->id == MessageId::ParAddDetails)
                m_details += "\n  " + std::get<KeyTextReport>(message->payload).text;
        for (std::size_t i = 0; i < volumes.size(); ++i)
            EXPECT_TRUE(ReadFile(paths[i]) == (i == damaged ? bytes : volumes[i].bytes)) << "volume " << i << " changed";
        if (consumed.empty())
            return false;
        // A claimed success must be a true one. (7z pieces are opened header first.)
        std::vector<std::string> sorted = consumed;
        std::vector<std::string> expected = paths;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << m_details;
        for (const RarEntry& entry : Entries()) {
            const std::string path = out + "/" + entry.name;
            if (entry.directory) {
                EXPECT_TRUE(fs::is_directory(path)) << entry.name;
            } else {
                EXPECT_TRUE(Exists(path) && ReadFile(path) == entry.data) << entry.name << " is not whole";
            }
        }
        return true;
    }

    // Extracts the set cut and flipped at `steps` places in its first, middle and last volume.
    void Damage(const std::vector<RarVolume>& volumes, std::size_t steps, bool everyFlipFound = true);

    TempDir m_work;
    MessageQueue m_window;
    RightPassword m_prompts;
    InstalledUi m_installed{m_window, m_prompts};
    std::string m_details; // of the last extraction
};

TEST_F(RarDamageTest, CutAndFlippedSetsNeverCountAsExtracted)
{
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        Damage(BuildRar("set", Entries(), fixture.options), 7);
    }
}

// Encrypted 7z: a flip is not always found, as no check reads the signature's minor version or the
// last flushed bytes of an LZMA stream; a set that claims success must still be whole and exact.
TEST_F(RarDamageTest, CutAndFlippedEncrypted7zNeverCountAsExtracted)
{
    if (SevenZipProgram().empty())
        GTEST_SKIP() << kNoSevenZipText;
    std::vector<ArchiveFile> files;
    for (const RarEntry& entry : Entries())
        files.push_back({entry.name, entry.data, entry.directory});
    SevenZipOptions solid;
    solid.password = kPassword;
    SevenZipOptions split = solid;
    split.encryptHeaders = true;
    split.solid = false;
    split.volumeSize = 1200;
    SevenZipOptions stored = solid;
    stored.store = true;
    const struct {
        const char* name;
        SevenZipOptions options;
    } fixtures[] = {{"7z -p", solid}, {"7z -p -mhe=on -ms=off -v", split}, {"7z -p -mx0", stored}};
    int index = 0;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const TempDir made;
        std::vector<RarVolume> volumes;
        for (const std::string& path :
             MakeSevenZip(made.Path(), "z" + std::to_string(index++) + ".7z", files, fixture.options))
            volumes.push_back({std::filesystem::path(path).filename().string(), ReadFile(path)});
        Damage(volumes, 5, false);
    }
}

void RarDamageTest::Damage(const std::vector<RarVolume>& volumes, std::size_t steps, bool everyFlipFound)
{
    {
        // The undamaged set extracts, so every failure below is the damage's.
        ASSERT_TRUE(Extract(volumes, volumes.size(), {})) << m_details;
        std::vector<std::size_t> targets = {0, volumes.size() / 2, volumes.size() - 1};
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        for (const std::size_t target : targets) {
            const std::string& good = volumes[target].bytes;
            SCOPED_TRACE("volume " + std::to_string(target));
            for (std::size_t step = 0; step < steps; ++step) {
                // Cuts spread over the volume, and the last byte; flips at odd strides so they
                // land in headers, data and padding alike.
                const std::size_t cut = step + 1 < steps ? good.size() * step / (steps - 1) : good.size() - 1;
                {
                    SCOPED_TRACE("cut at " + std::to_string(cut));
                    Extract(volumes, target, good.substr(0, cut));
                }
                const std::size_t flip = (good.size() * (2 * step + 1) / (2 * steps) + 3 * step) % good.size();
                SCOPED_TRACE("byte flipped at " + std::to_string(flip));
                std::string bad = good;
                bad[flip] = static_cast<char>(bad[flip] ^ 0x10);
                const bool extracted = Extract(volumes, target, bad);
                if (everyFlipFound) {
                    EXPECT_FALSE(extracted) << m_details;
                }
            }
        }
    }
}

// A RAR 4.x block whose type byte is damaged is no unknown block to pass over: its CRC fails, and
// the file it described must not silently go missing from a "complete" extraction.
TEST_F(RarDamageTest, Rar4HeaderWithADamagedTypeIsNotSkipped)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "RAR4 -p" : "RAR4");
        RarOptions options;
        options.format = RarFormat::Rar4;
        if (encrypted)
            options.password = kPassword;
        std::vector<RarVolume> volumes = BuildRar("set", Entries(), options);
        std::string bad = volumes[0].bytes;
        // The fixed part of a file header is 32 bytes, the name follows it; the type is byte 2.
        const std::size_t header = bad.find("empty.txt") - 32;
        ASSERT_EQ(bad[header + 2], '\x74');
        for (const char type : {'\x64', '\x75'}) {
            SCOPED_TRACE(static_cast<int>(type));
            bad[header + 2] = type;
            EXPECT_FALSE(Extract(volumes, 0, bad)) << m_details;
        }
    }
}

// Solid RAR 4.x archives made by the archiver itself (our writer stores only), plain and
// encrypted, go through our own decoder. Each damaged copy fails without a crash or a hang, or
// comes out exactly as the undamaged one: compressed data may hold bytes that change nothing, such
// as the model size of a small file.
TEST_F(RarDamageTest, SolidRar4CorpusArchivesDamagedNeverCountAsExtracted)
{
    if (!HaveCorpus("rar"))
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir("rar");
    const std::pair<const char*, const char*> cases[] = {
        {"test_read_format_rar4_solid.rar", kPassword},
        {"test_read_format_rar4_solid_encrypted.rar", "password"},
        {"test_read_format_rar4_solid_encrypted_filenames.rar", "password"},
    };
    for (const auto& [file, password] : cases) {
        SCOPED_TRACE(file);
        m_prompts.password = password;
        const std::string good = ReadFile(CorpusDir("rar") + "/" + file);
        const std::string dir = m_work.File("set");
        const std::string out = m_work.File("out");
        // Extracts `bytes` as the archive; the names and contents that came out, or nothing.
        const auto extract = [&](const std::string& bytes) {
            fs::remove_all(dir);
            fs::remove_all(out);
            fs::create_directories(dir);
            fs::create_directories(out);
            WriteFile(dir + "/" + file, bytes);
            const bool done = !ExtractArchive("set", dir + "/" + file, out).empty();
            while (m_window.TryTake()) {
            }
            EXPECT_EQ(ReadFile(dir + "/" + file), bytes) << "the archive changed";
            std::vector<std::pair<std::string, std::string>> files;
            if (done) {
                for (const auto& entry : fs::recursive_directory_iterator(out))
                    if (entry.is_regular_file())
                        files.emplace_back(entry.path().string(), ReadFile(entry.path().string()));
            }
            std::sort(files.begin(), files.end());
            return std::make_pair(done, files);
        };
        const auto reference = extract(good);
        ASSERT_TRUE(reference.first);
        ASSERT_FALSE(reference.second.empty());
        const auto check = [&](const std::string& bytes) {
            const auto got = extract(bytes);
            if (got.first) {
                EXPECT_EQ(got.second, reference.second) << "a damaged copy came out differently";
            }
        };
        // Flips at a stride that lands in headers, packed data and the end block alike.
        for (std::size_t at = 7; at < good.size(); at += 7) {
            SCOPED_TRACE("byte flipped at " + std::to_string(at));
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ 0x10);
            check(bad);
        }
        for (std::size_t cut = 0; cut + 7 < good.size(); cut += 41) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_FALSE(extract(good.substr(0, cut)).first);
        }
    }
}

} // namespace
} // namespace quillet::test
