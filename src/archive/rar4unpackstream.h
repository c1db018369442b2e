// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns a plain RAR 1.5-4.x archive (its volumes, or what the decrypting rewrite makes of an
// encrypted one) into an equivalent single-volume archive that libarchive reads without its own
// decompressor: volumes merged, solid and split marks cleared, and every compressed file stored,
// unpacked by our decoder while the archive is read. Only headers are held in memory.

#include "archive/rar4blocks.h"
#include "archive/rardecrypt.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

namespace rarunpack {
class Unpacker;
}

class Rar4UnpackStream {
public:
    enum class Walk {
        NotNeeded, // nothing compressed and nothing solid: the archive can be read as it is
        Ready,
        Failed, // the headers cannot be walked: left to the plain path, which says why
    };

    // `listOnly`: the data will only be skipped, so compressed files keep their packed data.
    Rar4UnpackStream(RarVolumeSource& volumes, bool listOnly);
    ~Rar4UnpackStream();
    Rar4UnpackStream(const Rar4UnpackStream&) = delete;
    Rar4UnpackStream& operator=(const Rar4UnpackStream&) = delete;

    Walk Build();
    // The next bytes, at most `limit`; empty at the end. False on a read error or damaged data,
    // with Error() set.
    bool Next(std::size_t limit, const std::uint8_t*& data, std::size_t& length);
    // Passes over up to `request` bytes without producing them where that is safe; returns how
    // many (0 makes the caller read instead).
    std::uint64_t Skip(std::uint64_t request);

    bool EndedEarly() const { return m_endedEarly; }
    const std::string& Error() const { return m_error; }

private:
    struct Piece;
    struct File;

    // Where the archive starts in a volume: its signature, after a program in the first volume.
    std::optional<std::uint64_t> FindStart(std::size_t volume);
    bool WalkVolume(std::size_t volume, bool& more);
    bool TakePart(const rardecrypt::rar4::Header& header, std::size_t volume);
    void Emit(File& file);
    bool StartUnpack(Piece& piece);

    RarVolumeSource& m_volumes;
    bool m_listOnly;
    std::vector<Piece> m_pieces;
    std::unique_ptr<File> m_open;
    std::size_t m_headers = 0;
    bool m_needed = false;
    bool m_endedEarly = false;

    std::size_t m_piece = 0;
    std::uint64_t m_done = 0; // of the current piece
    bool m_unpacking = false;
    std::unique_ptr<rarunpack::Unpacker> m_unpacker;
    std::vector<std::uint8_t> m_buffer;
    std::string m_error;
};

// Random access to the decrypting rewrite's virtual archive, as one volume.
class RarVirtualVolume : public RarVolumeSource {
public:
    RarVirtualVolume(RarVolumeSource& volumes, const RarVirtualArchive& archive);
    ~RarVirtualVolume() override;
    std::size_t Count() const override { return 1; }
    std::uint64_t Size(std::size_t) const override { return m_size; }
    bool Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length) override;

private:
    RarVolumeSource& m_volumes;
    const RarVirtualArchive& m_archive;
    std::vector<std::uint64_t> m_starts;
    std::vector<std::unique_ptr<rardecrypt::CipherStream>> m_streams;
    std::uint64_t m_size = 0;
};

} // namespace quillet
