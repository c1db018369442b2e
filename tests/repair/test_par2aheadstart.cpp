// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/reports.h"
#include "checksum/md5.h"
#include "support/enginerun.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillet {
namespace {

// Hashing may start from the index file handed in while the volumes still load. The volumes load
// first and their block checksums are the ones the run goes by; where the index's differ, sums
// taken from the index must not decide. Here the index gives one block the right MD5 with a
// CRC-32 that is not its data's: a window that took that CRC would be found nowhere.
TEST(Par2AheadStartTest, AnIndexTheVolumesContradictDecidesNothing)
{
    MessageQueue queue;
    SetMainWindow(&queue);
    struct Detach {
        ~Detach() { SetMainWindow(nullptr); }
    } detach;
    test::TempDir dir;
    test::Par2Options options;
    options.recoveryBlocks = 2;
    test::MakeIntactSet(dir, "set", {{"a.bin", test::TestBytes(5 * 1024 + 100, 3)}}, options);

    constexpr std::size_t kHeader = 64, kFileId = 16, kEntry = 20, kHashAt = 16, kHashedFrom = 32;
    std::string index = test::ReadFile(dir.File("set.par2"));
    bool changed = false;
    for (const test::Par2PacketInfo& packet : test::ScanPar2Packets(index)) {
        if (packet.kind != "IFSC")
            continue;
        // Block 2's CRC-32, after its MD5; the packet's own hash made to fit again.
        index[packet.offset + kHeader + kFileId + 2 * kEntry + 16] ^= 0x01;
        const Md5Digest hash = Md5Of(index.data() + packet.offset + kHashedFrom, packet.length - kHashedFrom);
        std::copy(hash.begin(), hash.end(), index.begin() + static_cast<std::ptrdiff_t>(packet.offset + kHashAt));
        changed = true;
    }
    ASSERT_TRUE(changed);
    test::WriteFile(dir.File("set.par2"), index);

    Par2Repairer engine("set.par2");
    const test::EngineOutcome run = test::RunEngine(engine, queue, dir.Path(), "set.par2", true);
    EXPECT_EQ(run.result, ResultSuccess);
    EXPECT_TRUE(run.HasDetail("Target: \"a.bin\" - found.")) << testing::PrintToString(run.details);
}

} // namespace
} // namespace quillet
