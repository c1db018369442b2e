// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipstream.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace quillet {

namespace {

// Lets libarchive read a plain 7z archive that exists only as segments, and uses that to try out
// its first entry with data. The read, skip and seek callbacks share one position in the plain
// archive; reading decrypts on demand, while skipping and seeking only move the position. The
// trial attaches a stream to a fresh handle, opens it, walks to an entry with data and pulls its
// blocks until the end, an error or the limit.
constexpr std::size_t kReadBlock = 256 * 1024;

struct HandleFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

} // namespace

// Nested in the stream class so that these static functions can reach its private position and
// buffer.
struct SevenZipPlainStream::Callbacks {
    static la_ssize_t Read(archive* handle, void* data, const void** buffer)
    {
        auto* stream = static_cast<SevenZipPlainStream*>(data);
        // The buffer belongs to the stream because libarchive goes on using the returned pointer
        // after this function ends, until the next read.
        stream->m_block.resize(kReadBlock);
        *buffer = stream->m_block.data();
        // May return less than a full block, as a read stops at a segment's end; only 0 tells
        // libarchive that the archive is over.
        const std::int64_t got =
            stream->m_plain.Read(stream->m_source, stream->m_position, stream->m_block.data(), stream->m_block.size());
        if (got < 0) {
            archive_set_error(handle, EIO, "Cannot read the archive");
            return -1;
        }
        stream->m_position += static_cast<std::uint64_t>(got);
        return static_cast<la_ssize_t>(got);
    }

    static la_int64_t Skip(archive*, void* data, la_int64_t request)
    {
        auto* stream = static_cast<SevenZipPlainStream*>(data);
        const std::uint64_t size = stream->m_plain.Size();
        // Returning 0 is no error: libarchive then gets past the bytes by reading them.
        if (request <= 0 || stream->m_position >= size)
            return 0;
        const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size - stream->m_position);
        stream->m_position += step;
        return static_cast<la_int64_t>(step);
    }

    static la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence)
    {
        auto* stream = static_cast<SevenZipPlainStream*>(data);
        const std::uint64_t size = stream->m_plain.Size();
        const la_int64_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? static_cast<la_int64_t>(stream->m_position)
                                                     : static_cast<la_int64_t>(size);
        // The overflow test comes first, so the sum is computed only when it fits.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
            return ARCHIVE_FATAL;
        // A target past the end is clamped to it: with size 1000, SEEK_END and -32 give 968, while
        // +10 gives 1000.
        stream->m_position = std::min<std::uint64_t>(static_cast<std::uint64_t>(base + offset), size);
        return static_cast<la_int64_t>(stream->m_position);
    }
};

SevenZipPlainStream::SevenZipPlainStream(SevenZipSource& source, const SevenZipPlainArchive& plain)
    : m_source(source)
    , m_plain(plain)
{
}

SevenZipPlainStream::~SevenZipPlainStream() = default;

bool SevenZipPlainStream::Attach(archive* handle)
{
    // The handle keeps a pointer to this object, so the stream must stay alive while the handle
    // reads.
    m_position = 0;
    return archive_read_set_read_callback(handle, &Callbacks::Read) == ARCHIVE_OK &&
           archive_read_set_skip_callback(handle, &Callbacks::Skip) == ARCHIVE_OK &&
           archive_read_set_seek_callback(handle, &Callbacks::Seek) == ARCHIVE_OK &&
           archive_read_set_callback_data(handle, this) == ARCHIVE_OK;
}

SevenZipTrial ReadFirstSevenZipEntry(SevenZipSource& source, const SevenZipPlainArchive& plain, std::uint64_t limit,
                                     std::string* out)
{
    std::unique_ptr<archive, HandleFree> handle(archive_read_new());
    SevenZipPlainStream stream(source, plain);
    if (!handle || archive_read_support_format_7zip(handle.get()) != ARCHIVE_OK || !stream.Attach(handle.get()) ||
        archive_read_open1(handle.get()) != ARCHIVE_OK)
        return SevenZipTrial::Failed;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(handle.get(), &entry);
        if (next == ARCHIVE_EOF)
            return SevenZipTrial::Empty;
        if ((next != ARCHIVE_OK && next != ARCHIVE_WARN) || !entry)
            return SevenZipTrial::Failed;
        // Directories and empty files prove nothing about the data, so the search moves on to the
        // next header.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0)
            continue;
        std::uint64_t taken = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(handle.get(), &block, &size, &offset);
            if (result == ARCHIVE_EOF)
                return SevenZipTrial::Whole;
            // The library reports a CRC mismatch as a warning on the last block.
            if (result != ARCHIVE_OK)
                return SevenZipTrial::Failed;
            if (out) {
                // While copying, taken never exceeds the limit, so the subtraction cannot wrap.
                // With a limit of 100 and two blocks of 60, the second exceeds the 40 left and the
                // copy fails, leaving the first 60 bytes in `out`; without `out` the same blocks
                // end as Partial at 120.
                if (size > limit - taken)
                    return SevenZipTrial::Failed;
                out->append(static_cast<const char*>(block), size);
            }
            taken += size;
            // A copy must end exactly at its limit; a trial may stop there.
            if (!out && taken >= limit)
                return SevenZipTrial::Partial;
        }
    }
}

} // namespace quillet
