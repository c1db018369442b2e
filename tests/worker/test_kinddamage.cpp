// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of ZIP, 7z and tar archive the test writer makes, whole and cut into numbered pieces,
// damaged the way transfers damage files: cut short at a range of offsets, and with single bytes
// flipped. Each damaged set goes through the extraction engine with the right password at hand.
// Nothing may crash or hang, the pieces stay as they were, and a set counts as extracted only when
// every file came out whole and exact.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "support/archivewriter.h"
#include "support/installedui.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "secret";

struct RightPassword : UserPrompts {
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string&, int) override { return std::string(kPassword); }
};

const std::vector<ArchiveFile>& Files()
{
    static const std::vector<ArchiveFile> files = {
        {"big.bin", TestBytes(3000, 81)},
        {"dir", "", true},
        {"dir/small.txt", "nineteen bytes ...\n"},
        {"empty.txt", ""},
        {"tail.bin", TestBytes(1500, 82)},
    };
    return files;
}

struct Fixture {
    std::string label;
    std::string fileName;
    std::string bytes;
    std::size_t pieces; // 0: one file
    bool endsAtItsEnd; // nothing may be cut from its end (a tar may lose the padding after its end blocks)
};

std::vector<Fixture> Fixtures()
{
    const std::string zip = BuildArchive(Files(), ArchiveFormat::Zip);
    const std::string sevenZip = BuildArchive(Files(), ArchiveFormat::SevenZip);
    const std::string tgz = BuildArchive(Files(), ArchiveFormat::TarGz);
    return {
        {"ZIP", "d.zip", zip, 0, true},
        {"ZIP traditional", "t.zip", BuildArchive(Files(), ArchiveFormat::Zip, kPassword), 0, true},
        {"ZIP AES", "a.zip", BuildArchive(Files(), ArchiveFormat::Zip, kPassword, ZipEncryption::Aes256), 0, true},
        {"7z", "s.7z", sevenZip, 0, true},
        {"tar.gz", "g.tar.gz", tgz, 0, true},
        {"tar", "p.tar", BuildArchive(Files(), ArchiveFormat::Tar), 0, false},
        {"split tar", "v.tar", BuildArchive(Files(), ArchiveFormat::Tar), 3, false},
        {"split ZIP", "v.zip", zip, 3, true},
        {"split 7z", "v.7z", sevenZip, 3, true},
        {"split tar.gz", "v.tar.gz", tgz, 3, true},
    };
}

class KindDamageTest : public ::testing::Test {
protected:
    // Extracts the fixture with `bytes` as its archive; true when it claimed success.
    bool Extract(const Fixture& fixture, const std::string& bytes)
    {
        const std::string dir = m_work.File("set");
        const std::string out = m_work.File("out");
        fs::remove_all(dir);
        fs::remove_all(out);
        fs::create_directories(dir);
        fs::create_directories(out);
        const std::size_t pieceSize = fixture.pieces ? (fixture.bytes.size() + fixture.pieces - 1) / fixture.pieces : 0;
        const std::vector<std::string> paths = WritePieces(dir + "/", fixture.fileName, bytes, pieceSize);
        if (paths.empty())
            return false; // nothing left to extract
        std::vector<std::string> before;
        for (const std::string& path : paths)
            before.push_back(ReadFile(path));
        const auto consumed = ExtractArchive("set", paths.front(), out);
        m_details.clear();
        while (auto message = m_window.TryTake())
            if (message->id == MessageId::ParAddDetails)
                m_details += "\n  " + std::get<KeyTextReport>(message->payload).text;
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_TRUE(ReadFile(paths[i]) == before[i]) << paths[i] << " changed";
        if (consumed.empty())
            return false;
        // Every file whole and exact. A flipped byte in a name is beyond what the formats check, so
        // the contents are compared, not the names.
        std::multiset<std::string> expected;
        for (const ArchiveFile& file : Files())
            if (!file.directory)
                expected.insert(file.data);
        std::multiset<std::string> got;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                got.insert(ReadFile(entry.path().string()));
        EXPECT_TRUE(got == expected) << "a claimed success is not whole" << m_details;
        return true;
    }

    TempDir m_work;
    MessageQueue m_window;
    RightPassword m_prompts;
    InstalledUi m_installed{m_window, m_prompts};
    std::string m_details;
};

TEST_F(KindDamageTest, CutAndFlippedArchivesNeverCountAsExtracted)
{
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.label);
        ASSERT_TRUE(Extract(fixture, fixture.bytes)) << m_details;
        const std::string& good = fixture.bytes;
        constexpr std::size_t kSteps = 9;
        for (std::size_t step = 0; step < kSteps; ++step) {
            const std::size_t cut = step + 1 < kSteps ? good.size() * step / (kSteps - 1) : good.size() - 1;
            {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                const bool extracted = Extract(fixture, good.substr(0, cut));
                if (fixture.endsAtItsEnd) {
                    EXPECT_FALSE(extracted) << m_details;
                }
            }
            // A tar has no checksum over its data; everything else does.
            if (fixture.fileName.ends_with(".tar"))
                continue;
            const std::size_t flip = (good.size() * (2 * step + 1) / (2 * kSteps) + 3 * step) % good.size();
            SCOPED_TRACE("byte flipped at " + std::to_string(flip));
            std::string bad = good;
            bad[flip] = static_cast<char>(bad[flip] ^ 0x10);
            Extract(fixture, bad); // a success must be a true one
        }
    }
}

} // namespace
} // namespace quillet::test
