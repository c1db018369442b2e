// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bytes of a 7z archive (its numbered pieces read as one), and the plain archive made from
// them: rewritten headers held in memory, pack streams read from the source and decrypted while
// they are read, with random access because the library seeks.

#include "archive/sevenzipcrypto.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class ReadOnlyFile;

// Random access to the bytes of one archive.
class SevenZipSource {
public:
    virtual ~SevenZipSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly `length` bytes at `offset`; false on a short read or an error.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t length) = 0;
};

// An archive held in memory (tests, fuzzing).
class SevenZipMemorySource final : public SevenZipSource {
public:
    explicit SevenZipMemorySource(std::string_view bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t offset, void* out, std::size_t length) override;

private:
    std::string_view m_bytes;
};

// The pieces of a split archive (or its one file) as one stream; each piece is opened when it is
// first read and then listed in `consumed`.
class SevenZipPieces final : public SevenZipSource {
public:
    SevenZipPieces(const std::vector<std::string>& paths, std::vector<std::string>& consumed);
    ~SevenZipPieces() override;
    // Every piece must be a regular file; false with `error` set otherwise.
    bool Measure(std::string& error);
    std::uint64_t Size() const override { return m_total; }
    bool Read(std::uint64_t offset, void* out, std::size_t length) override;

private:
    struct Piece {
        std::string path;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::unique_ptr<ReadOnlyFile> file;
    };
    std::vector<Piece> m_pieces;
    std::vector<std::string>& m_consumed;
    std::uint64_t m_total = 0;
};

// One piece of the plain archive: literal bytes, or `length` bytes of the source from
// `sourceOffset`, decrypted when a key is set (the source then holds them padded to 16).
struct SevenZipSegment {
    std::string literal;
    std::uint64_t sourceOffset = 0;
    std::uint64_t length = 0;
    std::optional<SevenZipKey> key;
    std::array<std::uint8_t, 16> iv{};
};

class SevenZipPlainArchive {
public:
    SevenZipPlainArchive() = default;
    SevenZipPlainArchive(SevenZipPlainArchive&&) = default;
    SevenZipPlainArchive& operator=(SevenZipPlainArchive&&) = default;
    ~SevenZipPlainArchive();

    void AddLiteral(std::string bytes);
    void AddRange(std::uint64_t sourceOffset, std::uint64_t length);
    void AddDecrypted(std::uint64_t sourceOffset, std::uint64_t length, const SevenZipKey& key,
                      const std::array<std::uint8_t, 16>& iv);
    // The literal bytes that were added last (the header, once it is written).
    std::string& LastLiteral() { return m_segments.back().literal; }
    std::uint64_t Size() const { return m_size; }

    // Up to `length` bytes at `offset`; 0 at the end, -1 when the source cannot be read.
    std::int64_t Read(SevenZipSource& source, std::uint64_t offset, std::uint8_t* out, std::size_t length) const;

private:
    void Add(SevenZipSegment segment);
    std::vector<SevenZipSegment> m_segments;
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_size = 0;
};

} // namespace quillet
