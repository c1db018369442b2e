#include "worker/splitjoin.h"

#include "app/reports.h"
#include "io/diskfile.h"
#include "platform/partialfiles.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "worker/outputfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <locale>
#include <sstream>
#include <thread>
#include <utility>

namespace quillet {

namespace {

constexpr std::size_t kCopyBufferSize = 1024 * 1024;
constexpr int kLastPiece = 999;

std::atomic<std::chrono::milliseconds::rep> g_pieceDelay{kJoinPieceDelay.count()};

// A piece of the split set; closed on every way out of the loop.
class InputFile {
public:
    explicit InputFile(const std::string& path)
    {
        if (m_file.Open(path, RawFile::Mode::Read) == 0 && !m_file.IsRegular())
            m_file.Close();
    }

    bool IsOpen() const { return m_file.IsOpen(); }
    // Bytes read, 0 at the end, -1 on a read error.
    ssize_t Read(char* buffer, std::size_t size) { return m_file.Read(buffer, size); }

private:
    RawFile m_file;
};

// k / n * 100 in single precision, as a stream writes a float by default (33.3333, 50, 100).
std::string ProgressText(int k, int n)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << static_cast<float>(k) / static_cast<float>(n) * 100.0f;
    return text.str();
}

} // namespace

void SetJoinPieceDelayForTesting(std::chrono::milliseconds delay)
{
    g_pieceDelay = delay.count();
}

std::vector<std::string> JoinSplitFiles(const std::string& key, const std::string& firstPart,
                                        const std::string& outDir)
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

    std::vector<char> buffer(kCopyBufferSize);
    // An existing file of the output's name is never replaced: the join takes a " (n)" name.
    OutputFile output(key, SourcesDeletedForGood());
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

    const int count = static_cast<int>(pieces.size());
    std::uint64_t offset = 0;
    for (int k = 1; k <= count; ++k) {
        const std::string& piece = pieces[static_cast<std::size_t>(k - 1)];
        InputFile in(piece);
        if (!in.IsOpen())
            return {};
        ReportDetail(key, "Joining " + piece, true);
        for (;;) {
            const ssize_t got = in.Read(buffer.data(), buffer.size());
            // A piece that fails half-way must not count as joined: its pieces would be deleted.
            if (got < 0)
                return {};
            if (got == 0)
                break;
            // A full disk pauses inside Write and retries; anything else is a failed write.
            if (!out.Write(offset, buffer.data(), static_cast<std::size_t>(got))) {
                ReportDetail(key, "Failed to write to joined file!", true);
                return {};
            }
            offset += static_cast<std::uint64_t>(got);
        }
        const std::string progress = ProgressText(k, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(g_pieceDelay.load()));
        ReportProgress(key, progress);
    }
    // A joined file that cannot be completed is no result: its pieces must stay.
    if (!output.Commit()) {
        ReportDetail(key, "Failed to write to joined file!", true);
        return {};
    }
    return pieces;
}

} // namespace quillet
