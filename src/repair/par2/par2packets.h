// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The packets of a PAR 2.0 recovery file: header and body layouts, and the checks that make a
// packet usable. Every parser here works on a buffer whose length it knows and reads nothing
// outside it, whatever the packet claims.

#include "checksum/md5.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillet {

class DiskFile;

inline constexpr std::size_t kPar2HeaderSize = 64;
inline constexpr std::array<std::uint8_t, 8> kPar2Magic = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};

// Orders hashes as unsigned 128-bit little-endian numbers (the last byte weighs most), the order
// the PAR 2.0 format gives file ids. Every map keyed by a hash uses it.
struct Par2HashLess {
    bool operator()(const Md5Digest& a, const Md5Digest& b) const;
};

enum class Par2PacketKind {
    Main,
    FileDescription,
    Verification,  // input file slice checksums ("IFSC")
    RecoverySlice, // "RecvSlic"
    Creator,
    UnicodeFileName, // "UniFileN": a file's name in UTF-16
    Unknown,
};

using Par2PacketType = std::array<std::uint8_t, 16>;

// "PAR 2.0" and a zero byte, then the kind name padded with zero bytes; Unknown gives all zeros.
Par2PacketType Par2TypeOf(Par2PacketKind kind);
Par2PacketKind Par2KindOf(const Par2PacketType& type);

// True when the 8 bytes at bytes are the packet magic.
bool HasPar2Magic(const std::uint8_t* bytes);

// The 64-byte header every packet starts with, as read and as decoded.
struct Par2PacketHeader {
    std::array<std::uint8_t, kPar2HeaderSize> raw{};
    std::uint64_t length = 0;
    Md5Digest hash{};  // MD5 of the packet from the set id to its end
    Md5Digest setId{};
    Par2PacketType type{};

    static Par2PacketHeader Parse(std::span<const std::uint8_t, kPar2HeaderSize> bytes);

    bool HasMagic() const { return HasPar2Magic(raw.data()); }
    Par2PacketKind Kind() const { return Par2KindOf(type); }
};

// A packet length the scanner may follow: at least a header, a multiple of 4, and no more than the
// room left in the file (so no offset arithmetic can wrap, even for lengths near 2^64).
bool Par2LengthFits(std::uint64_t length, std::uint64_t room);

// The hash a packet's header must carry: MD5 from the set id (offset 32) to the end. The packet
// must hold at least a header.
Md5Digest Par2PacketHash(std::span<const std::uint8_t> packet);

// Base of the packets kept whole in memory (main, file description, verification, creator).
class CriticalPacket {
public:
    virtual ~CriticalPacket() = default;
    CriticalPacket(const CriticalPacket&) = delete;
    CriticalPacket& operator=(const CriticalPacket&) = delete;

    virtual Par2PacketKind Kind() const = 0;
    // Whether this kind may be `length` bytes long; asked before anything is allocated, so a
    // hostile length never sizes a buffer.
    virtual bool LengthAllowed(std::uint64_t length) const = 0;

    // Sizes the buffer for a packet of `length` bytes (followed by the kind's zero tail) and
    // returns the packet part for the caller to fill. Empty when the length is not allowed for
    // this kind. A packet is allocated once; a second call is a programming error.
    std::span<std::uint8_t> Allocate(std::uint64_t length);

    // Checks the packet now in the buffer (header length, type, the kind's body rules) and takes
    // its fields. False when the packet is not usable. The packet hash is not checked here: the
    // scanner has done that before the body was read.
    bool Interpret();

    // Allocate, copy and Interpret in one step.
    bool Load(std::span<const std::uint8_t> packet);

    const std::uint8_t* PacketData() const { return m_packetData.data(); }
    std::uint64_t PacketLength() const { return m_packetLength; }
    Par2PacketHeader Header() const;
    Md5Digest SetId() const;

protected:
    explicit CriticalPacket(std::size_t zeroTail)
        : m_zeroTail(zeroTail)
    {
    }
    // The kind's own body rules; the buffer holds PacketLength() bytes that passed LengthAllowed.
    virtual bool InterpretBody() = 0;

    Md5Digest HashAt(std::size_t offset) const;
    std::uint32_t Le32At(std::size_t offset) const;
    std::uint64_t Le64At(std::size_t offset) const;
    // The zero-terminated text from offset on; the zero tail guarantees the terminator.
    std::string TextAt(std::size_t offset) const;

private:
    std::vector<std::uint8_t> m_packetData;
    std::uint64_t m_packetLength = 0;
    std::size_t m_zeroTail;
};

class MainPacket final : public CriticalPacket {
public:
    static constexpr std::uint64_t kFileIdsOffset = 76;
    static constexpr std::uint32_t kMaxFileIds = 32768;
    static constexpr std::uint64_t kMaxLength = kFileIdsOffset + 16ull * kMaxFileIds; // 524,364

    MainPacket()
        : CriticalPacket(0)
    {
    }

    Par2PacketKind Kind() const override { return Par2PacketKind::Main; }
    bool LengthAllowed(std::uint64_t length) const override;

    std::uint64_t BlockSize() const { return m_blockSize; }
    std::uint32_t TotalFileCount() const { return m_totalFileCount; }
    std::uint32_t RecoverableFileCount() const { return m_recoverableFileCount; }
    // i below TotalFileCount(); the recoverable files come first.
    Md5Digest FileId(std::uint32_t i) const;

    // The verifier drops files without verification data from the recoverable ones. count must
    // not exceed the total file count.
    void SetRecoverableFileCount(std::uint32_t count);

private:
    bool InterpretBody() override;

    std::uint64_t m_blockSize = 0;
    std::uint32_t m_totalFileCount = 0;
    std::uint32_t m_recoverableFileCount = 0;
};

class DescriptionPacket final : public CriticalPacket {
public:
    static constexpr std::uint64_t kNameOffset = 120;
    static constexpr std::uint64_t kMaxNameLength = 100000;
    static constexpr std::uint64_t kMaxLength = kNameOffset + kMaxNameLength; // 100,120
    // Files up to this length have both hashes over the same bytes.
    static constexpr std::uint64_t kHeadLength = 16384;

    DescriptionPacket()
        : CriticalPacket(4)
    {
    }

    Par2PacketKind Kind() const override { return Par2PacketKind::FileDescription; }
    bool LengthAllowed(std::uint64_t length) const override;

    Md5Digest FileId() const { return HashAt(64); }
    Md5Digest HashFull() const { return HashAt(80); }
    Md5Digest Hash16k() const { return HashAt(96); }
    std::uint64_t FileLength() const { return Le64At(112); }
    // The stored name up to its first zero byte, as stored (not yet made safe).
    std::string FileName() const { return TextAt(kNameOffset); }

private:
    bool InterpretBody() override;
};

struct Par2BlockChecksum {
    Md5Digest hash{};
    std::uint32_t crc = 0;
};

class VerificationPacket final : public CriticalPacket {
public:
    static constexpr std::uint64_t kEntriesOffset = 80;
    static constexpr std::uint64_t kEntrySize = 20;
    static constexpr std::uint32_t kMaxBlocks = 32768;
    static constexpr std::uint64_t kMaxLength = kEntriesOffset + kEntrySize * kMaxBlocks; // 655,440

    VerificationPacket()
        : CriticalPacket(0)
    {
    }

    Par2PacketKind Kind() const override { return Par2PacketKind::Verification; }
    bool LengthAllowed(std::uint64_t length) const override;

    Md5Digest FileId() const { return HashAt(64); }
    std::uint32_t BlockCount() const { return m_blockCount; }
    // i below BlockCount(), in block order.
    Par2BlockChecksum Entry(std::uint32_t i) const;

private:
    bool InterpretBody() override;

    std::uint32_t m_blockCount = 0;
};

class CreatorPacket final : public CriticalPacket {
public:
    static constexpr std::uint64_t kMaxLength = 64 + 100000; // 100,064

    CreatorPacket()
        : CriticalPacket(4)
    {
    }

    Par2PacketKind Kind() const override { return Par2PacketKind::Creator; }
    bool LengthAllowed(std::uint64_t length) const override;

    // The creating program's text up to its first zero byte.
    std::string Text() const { return TextAt(kPar2HeaderSize); }

private:
    bool InterpretBody() override { return true; }
};

// A recovery slice packet: only where its data lies. The data itself stays on disk.
class RecoveryPacket {
public:
    static constexpr std::uint64_t kExponentOffset = 64;
    static constexpr std::uint64_t kDataOffset = 68;

    // Any slice with at least one data byte; whether its data is one block long is decided once
    // the block size is known.
    static bool LengthAllowed(std::uint64_t length) { return length > kDataOffset; }

    // file: the recovery file holding the packet (not owned); offset: the packet's offset in it;
    // exponentBytes: the 4 bytes at packet offset 64.
    RecoveryPacket(DiskFile* file, std::uint64_t offset, const Par2PacketHeader& header,
                   std::span<const std::uint8_t, 4> exponentBytes);

    DiskFile* File() const { return m_file; }
    std::uint64_t Offset() const { return m_offset; }
    const std::array<std::uint8_t, kPar2HeaderSize>& HeaderBytes() const { return m_header; }
    std::uint64_t PacketLength() const { return m_length; }
    std::uint32_t Exponent() const { return m_exponent; }
    // The recovery data: in File(), from DataOffset(), DataLength() bytes.
    std::uint64_t DataOffset() const { return m_offset + kDataOffset; }
    std::uint64_t DataLength() const { return m_length - kDataOffset; }

private:
    DiskFile* m_file;
    std::uint64_t m_offset;
    std::array<std::uint8_t, kPar2HeaderSize> m_header;
    std::uint64_t m_length;
    std::uint32_t m_exponent;
};

} // namespace quillet
