// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/markerfile.h"

#include "app/processutils.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "platform/dirhandle.h"
#include "platform/rawfile.h"

#include <cerrno>
#include <cstdint>

namespace quillet {

namespace {

// Keeps one flag and a list of texts per record in a small binary file, and reads the flag back.
// Writing builds the complete byte image in memory and passes it to the file in one call; reading
// takes only the leading version and flag bytes and leaves the texts alone. Integers are stored
// little-endian whatever the host's byte order. Neither direction returns a result: a failure is
// reported to the user, and the caller simply goes on.
constexpr std::int32_t kMarkerVersion = 1;
// A read that ends early has no errno of its own.
constexpr const char* kEndOfFile = "Unexpected end of file";

void ReportMarkerError(const std::string& key, const ParSettings& record, const std::string& prefix,
                       const std::string& reason)
{
    // The reason is cut to 255 bytes; the prefix and the path are kept whole.
    ReportDetail(key, prefix + MarkerPath(record) + " -- " + reason.substr(0, 255), true);
}

// Lowest byte first, by shifting rather than copying memory: 0x012C in 2 bytes gives 2C 01.
void AppendLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One byte below 255; 0xFF and 16 bits below 0xFFFE; else 0xFF, 0xFFFF and 32 bits.
void AppendText(std::string& out, const std::string& text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    // The bounds are strict because 0xFF and 0xFFFF are escape marks. A length of 254 is the
    // single byte FE, 255 becomes FF FF 00, and 300 becomes FF 2C 01.
    if (length < 0xFF) {
        AppendLittleEndian(out, length, 1);
    } else if (length < 0xFFFE) {
        AppendLittleEndian(out, 0xFF, 1);
        AppendLittleEndian(out, length, 2);
    } else {
        AppendLittleEndian(out, 0xFF, 1);
        AppendLittleEndian(out, 0xFFFF, 2);
        AppendLittleEndian(out, length, 4);
    }
    out += text;
}

std::string Encode(const ParSettings& record)
{
    std::string out;
    AppendLittleEndian(out, static_cast<std::uint32_t>(kMarkerVersion), 4);
    AppendLittleEndian(out, record.verified ? 1 : 0, 1);
    // The count goes before the texts, since nothing marks the end of the list.
    AppendLittleEndian(out, static_cast<std::uint32_t>(record.texts.size()), 4);
    for (const std::string& text : record.texts)
        AppendText(out, text);
    return out;
}

std::string ReadErrorText(int error)
{
    // A negative value stands for a read that ended early; ErrorText gets only real error numbers.
    return error < 0 ? std::string(kEndOfFile) : ErrorText(error);
}

} // namespace

std::string MarkerPath(const ParSettings& record)
{
    return record.markerBase + ".qlt";
}

void ReadMarker(ParSettings& record, const std::string& key)
{
    // Cleared first, so that each early return below leaves the flag off.
    record.verified = false;
    const std::string path = MarkerPath(record);
    RawFile file;
    if (const int error = file.Open(path, RawFile::Mode::Read); error != 0) {
        ReportMarkerError(key, record, "Failed to read from file ", ErrorText(error));
        return;
    }
    unsigned char version[4];
    unsigned char flag = 0;
    int error = file.ReadExactly(version, sizeof version);
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(version[0]) |
                                                 static_cast<std::uint32_t>(version[1]) << 8 |
                                                 static_cast<std::uint32_t>(version[2]) << 16 |
                                                 static_cast<std::uint32_t>(version[3]) << 24);
    // The version is judged only after a complete read, so a file that is too short is reported as
    // a read error and not as a wrong version.
    const bool wrongVersion = error == 0 && value != kMarkerVersion;
    if (error == 0 && !wrongVersion)
        error = file.ReadExactly(&flag, 1);
    file.Close();

    if (error != 0) {
        ReportMarkerError(key, record, "Failed to read fromfile ", ReadErrorText(error));
        return;
    }
    if (wrongVersion) {
        ShowMessageBoxFromWorker("Wrong settings file (.QLT) version!", "Quillet");
        return;
    }
    record.verified = flag != 0;
}

void WriteMarker(const ParSettings& record, const std::string& key, const std::string& root)
{
    const std::string path = MarkerPath(record);
    RawFile file;
    // A link under the marker's name leads to someone else's file: it is not written through.
    DirHandle folder;
    std::string leaf;
    // With an empty root `folder` stays closed, and that is what selects the opening by full path
    // below.
    int opened = root.empty() ? 0 : OpenParentBelow(root, path, folder, leaf);
    if (opened == 0)
        opened = folder.IsOpen() ? file.OpenAt(folder, leaf, RawFile::Mode::Replace)
                                 : file.OpenNoFollow(path, RawFile::Mode::Replace);
    if (opened != 0) {
        ReportMarkerError(key, record, "Failed to create file ", ErrorText(opened));
        return;
    }
    const std::string bytes = Encode(record);
    int error = file.WriteAll(bytes.data(), bytes.size());
    // A full disk may show itself only when the file is closed.
    if (const int closeError = file.Close(); error == 0)
        error = closeError;
    // The first error is the one reported: a close error counts only when the write itself
    // succeeded.
    if (error != 0)
        ReportMarkerError(key, record, "Failed to write to file ", ErrorText(error));
}

} // namespace quillet
