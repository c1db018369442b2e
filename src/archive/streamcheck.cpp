// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/streamcheck.h"

#include "archive/libarchiveentries.h"
#include "platform/readfile.h"

#include <archive.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace quillet {

namespace {

// Reads a compressed archive through to its end to learn whether it is intact, and answers with a
// message, or an empty string when nothing is wrong. The first two bytes choose the path: gzip is
// inflated with zlib directly, everything else goes through libarchive's filters. Both pull blocks
// from the same kind of concatenated reader, which keeps one volume open at a time and remembers
// the path that failed for the message. The decompressed data is thrown away.
constexpr std::size_t kBlock = 256 * 1024;

// The volumes front to back as one stream.
class Concatenation {
public:
    // Keeps a reference to the list, which must therefore outlive this object.
    explicit Concatenation(const std::vector<std::string>& volumes)
        : m_volumes(volumes)
    {
    }

    // Up to kBlock bytes; 0 at the end of the last volume, -1 when a volume cannot be read.
    std::int64_t Read(const std::uint8_t*& data)
    {
        m_block.resize(kBlock);
        data = m_block.data();
        // A volume that gives 0 bytes is closed and the loop tries the next, so an empty volume in
        // the middle is not mistaken for the end of the stream. A block never spans two volumes.
        while (m_index < m_volumes.size()) {
            if (!m_file.IsOpen()) {
                if (!m_file.Open(m_volumes[m_index])) {
                    m_failed = m_volumes[m_index];
                    return -1;
                }
                m_offset = 0;
            }
            const std::int64_t got = m_file.ReadSomeAt(m_offset, m_block.data(), m_block.size());
            if (got < 0) {
                m_failed = m_volumes[m_index];
                return -1;
            }
            if (got > 0) {
                m_offset += static_cast<std::uint64_t>(got);
                return got;
            }
            m_file.Close();
            ++m_index;
        }
        return 0;
    }
    const std::string& Failed() const { return m_failed; }

private:
    const std::vector<std::string>& m_volumes;
    std::size_t m_index = 0;
    ReadOnlyFile m_file;
    // Counts within the current volume, not the whole stream; it goes back to 0 at each open.
    std::uint64_t m_offset = 0;
    std::vector<std::uint8_t> m_block;
    std::string m_failed;
};

std::string Unreadable(const Concatenation& stream)
{
    return "Cannot read " + stream.Failed();
}

// zlib checks each member's CRC-32 and length; libarchive's gzip reader checks neither.
std::string GzipProblem(const std::vector<std::string>& volumes)
{
    Concatenation stream(volumes);
    z_stream z = {};
    // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper and verify its
    // trailer.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return "Out of memory";
    // Created only after the setup succeeded, so each later return releases zlib's state through
    // inflateEnd.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, &inflateEnd);
    std::vector<std::uint8_t> out(kBlock);
    bool inMember = false; // bytes of a member have been taken and its end not yet seen
    bool onlyZeros = false; // after a member: the rest may be zero padding, as some writers leave
    for (;;) {
        const std::uint8_t* data = nullptr;
        const std::int64_t got = stream.Read(data);
        if (got < 0)
            return Unreadable(stream);
        if (got == 0)
            break;
        // The cast only satisfies zlib's non-const field; inflate does not write to its input.
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0) {
            if (onlyZeros) {
                if (std::any_of(z.next_in, z.next_in + z.avail_in, [](Bytef b) { return b != 0; }))
                    return "The gzip stream is followed by data that is not part of it";
                z.avail_in = 0;
                break;
            }
            // A member starts with 0x1f, so a zero byte between members can only be padding. The
            // flag outlives this block, so padding may run on into later blocks and volumes.
            if (!inMember && z.next_in[0] == 0) {
                onlyZeros = true;
                continue;
            }
            // Each round overwrites the same output buffer, since only zlib's verdict matters.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            inMember = true;
            if (result == Z_STREAM_END) {
                inMember = false;
                // The reset leaves the remaining input in place, so a following member is inflated
                // from the same block.
                inflateReset(&z);
                continue;
            }
            // Z_BUF_ERROR only means that no progress was possible this time. A wrong CRC or
            // length arrives here as a data error, usually with zlib's own text.
            if (result != Z_OK && result != Z_BUF_ERROR)
                return std::string("The gzip stream is damaged: ") + (z.msg ? z.msg : "error " + std::to_string(result));
        }
    }
    // The volumes ran out before the last member's trailer was seen and checked.
    if (inMember)
        return "The gzip stream ends early: it is cut or a piece is missing";
    return {};
}

struct ArchiveFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

la_ssize_t ReadCallback(archive* handle, void* data, const void** buffer)
{
    auto* stream = static_cast<Concatenation*>(data);
    const std::uint8_t* block = nullptr;
    const std::int64_t got = stream->Read(block);
    if (got < 0) {
        // Stored on the handle, so OtherProblem can report the volume's path through
        // archive_error_string.
        archive_set_error(handle, EIO, "Cannot read %s", stream->Failed().c_str());
        return -1;
    }
    *buffer = block;
    return static_cast<la_ssize_t>(got);
}

// bzip2, xz and zstd: their decoders in libarchive check what the format stores; read to the end.
std::string OtherProblem(const std::vector<std::string>& volumes)
{
    // Declared before the handle so that it is destroyed after it, as the handle holds its
    // address.
    Concatenation stream(volumes);
    const std::unique_ptr<archive, ArchiveFree> handle(archive_read_new());
    if (!handle)
        return "Out of memory";
    archive* const a = handle.get();
    // The raw format presents the decompressed stream as a single entry, so whatever is packed
    // inside is not parsed. A warning from one of the calls counts as a refusal too.
    if (archive_read_support_filter_bzip2(a) != ARCHIVE_OK || archive_read_support_filter_xz(a) != ARCHIVE_OK ||
        archive_read_support_filter_zstd(a) != ARCHIVE_OK || archive_read_support_format_raw(a) != ARCHIVE_OK ||
        archive_read_set_read_callback(a, &ReadCallback) != ARCHIVE_OK ||
        archive_read_set_callback_data(a, &stream) != ARCHIVE_OK || archive_read_open1(a) != ARCHIVE_OK)
        return "The compressed stream cannot be read: " + CopyLibraryText(archive_error_string(a));
    archive_entry* entry = nullptr;
    if (archive_read_next_header(a, &entry) != ARCHIVE_OK)
        return "The compressed stream cannot be read: " + CopyLibraryText(archive_error_string(a));
    std::vector<char> out(kBlock);
    for (;;) {
        const la_ssize_t got = archive_read_data(a, out.data(), out.size());
        if (got == 0)
            return {};
        // libarchive's warnings are negative as well, so they are reported as damage.
        if (got < 0)
            return "The compressed stream is damaged: " + CopyLibraryText(archive_error_string(a));
    }
}

} // namespace

std::string CompressedStreamProblem(const std::vector<std::string>& volumes)
{
    if (volumes.empty())
        return "No archive volume given";
    std::uint8_t head[2] = {};
    {
        // The inner scope closes this file before the full read opens the first volume again. A
        // first volume shorter than two bytes counts as unreadable.
        ReadOnlyFile first;
        if (!first.Open(volumes.front()) || first.ReadSomeAt(0, head, sizeof head) != 2)
            return "Cannot read " + volumes.front();
    }
    if (head[0] == 0x1f && head[1] == 0x8b)
        return GzipProblem(volumes);
    return OtherProblem(volumes);
}

} // namespace quillet
