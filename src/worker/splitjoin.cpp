// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/splitjoin.h"

#include "app/progressreporter.h"
#include "app/reports.h"
#include "io/diskfile.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "worker/outputfile.h"
#include "worker/piececopy.h"

#include <algorithm>
#include <cstdio>

namespace quillet {

namespace {

// Large enough that a join reads and writes at the disk's pace where the kernel cannot copy.
constexpr std::size_t kCopyBufferSize = 4 * 1024 * 1024;
constexpr int kLastPiece = 999;

} // namespace

std::string UnvouchedPiecesProblem(const std::string& firstPart)
{
    if (firstPart.size() < 5 || !firstPart.ends_with(".001"))
        return {};
    const std::string stem = firstPart.substr(0, firstPart.size() - 3);
    const auto pieceName = [&](int i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", i % 1000);
        return stem + number;
    };
    int count = 1;
    while (count < kLastPiece && PathExists(pieceName(count + 1)))
        ++count;
    for (int i = count + 2; i <= kLastPiece; ++i)
        if (PathExists(pieceName(i)))
            return "Piece " + pieceName(count + 1) + " is missing";
    const std::uint64_t size = DiskFile::FileLengthOf(firstPart);
    for (int i = 2; i <= count; ++i) {
        const std::uint64_t length = DiskFile::FileLengthOf(pieceName(i));
        if (length > size || (i < count && length != size))
            return "Piece " + pieceName(i) + " does not have the size of the first piece";
    }
    return {};
}

std::vector<std::string> JoinSplitFiles(const std::string& key, const std::string& firstPart,
                                        const std::string& outDir, const std::string& root)
{
    const std::string dir = outDir.empty() ? std::string(1, kPathSeparator) : outDir;
    if (firstPart.size() < 5 || !firstPart.ends_with(".001"))
        return {};

    const std::string stem = firstPart.substr(0, firstPart.size() - 3);
    std::vector<std::string> pieces{firstPart};
    for (int i = 2; i <= kLastPiece; ++i) {
        char number[4];
        std::snprintf(number, sizeof number, "%03d", i);
        if (!PathExists(stem + number))
            break;
        pieces.push_back(stem + number);
    }

    const auto cut = firstPart.rfind(kPathSeparator);
    std::string outName = cut == std::string::npos ? firstPart : firstPart.substr(cut + 1);
    outName.resize(outName.size() - 4);

    // An existing file of the output's name is never replaced: the join takes a " (n)" name.
    OutputFile output(key, SourcesDeletedForGood(), root);
    const bool placed = output.Prepare(dir, outName);
    RemoveLeftoverPartials(dir);
    ReportDetail(key, "Assuming .001 means split file set.", true);
    ReportDetail(key, "Creating joined file " + (placed ? output.Path() : WithTrailingSeparator(dir) + outName), true);
    ReportStatus(key, "Joining");

    if (!placed || !output.Open()) {
        ReportDetail(key, "Failed to created joined file!", true);
        return {};
    }
    DiskFile& out = output.File();
    ReportProgress(key, "0");

    // Progress counts bytes: pieces of any number and size move the bar evenly.
    std::uint64_t total = 0;
    for (const std::string& piece : pieces)
        total += DiskFile::FileLengthOf(piece);
    std::uint64_t done = 0;
    ProgressReporter progress(key);
    const auto copied = [&](std::uint64_t bytes) {
        done += bytes;
        progress.Update(std::min(done, total), total);
    };

    std::vector<char> buffer(kCopyBufferSize);
    std::uint64_t offset = 0;
    for (const std::string& piece : pieces) {
        RawFile in;
        if (in.Open(piece, RawFile::Mode::Read) != 0 || !in.IsRegular())
            return {};
        ReportDetail(key, "Joining " + piece, true);
        // A piece that fails half-way must not count as joined: its pieces would be deleted.
        const PieceCopy result = CopyPiece(in, out, offset, buffer, copied);
        if (result == PieceCopy::ReadFailed)
            return {};
        if (result == PieceCopy::WriteFailed) {
            ReportDetail(key, "Failed to write to joined file!", true);
            return {};
        }
    }
    // A joined file that cannot be completed is no result: its pieces must stay.
    if (!output.Commit()) {
        ReportDetail(key, "Failed to write to joined file!", true);
        return {};
    }
    progress.Finish();
    return pieces;
}

} // namespace quillet
