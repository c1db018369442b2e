// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2packets.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quillet {

namespace {

// Turns the raw bytes of PAR 2.0 packets into checked, typed objects. A 64-byte header is decoded
// first, and its 16-byte type selects a kind through one shared name table. A packet kept in
// memory then goes through Allocate, filling of the returned span, and Interpret, which checks the
// header before the kind's own body rules; Load runs all three. Field getters read the owned
// buffer at fixed offsets, relying on the length limits applied in Allocate. Recovery slices keep
// only their header, position and exponent.
constexpr std::size_t kSetIdOffset = 32;
constexpr std::array<std::uint8_t, 8> kTypePrefix = {'P', 'A', 'R', ' ', '2', '.', '0', 0};

struct KindName {
    Par2PacketKind kind;
    std::array<char, 8> name;
};

// Each name is exactly eight bytes, and the longer ones have no terminator, so they must be
// compared by size and not as C strings.
constexpr KindName kKindNames[] = {
    {Par2PacketKind::Main, {'M', 'a', 'i', 'n', 0, 0, 0, 0}},
    {Par2PacketKind::FileDescription, {'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'}},
    {Par2PacketKind::Verification, {'I', 'F', 'S', 'C', 0, 0, 0, 0}},
    {Par2PacketKind::RecoverySlice, {'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'}},
    {Par2PacketKind::Creator, {'C', 'r', 'e', 'a', 't', 'o', 'r', 0}},
    {Par2PacketKind::UnicodeFileName, {'U', 'n', 'i', 'F', 'i', 'l', 'e', 'N'}},
};

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int. Bytes 01 02 00 00 give 1 + 2 * 256 = 513, whatever the host's
    // byte order or the pointer's alignment.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t ReadLe64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(ReadLe32(p)) | static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32;
}

Md5Digest ReadHash(const std::uint8_t* p)
{
    Md5Digest hash;
    std::memcpy(hash.data(), p, hash.size());
    return hash;
}

} // namespace

bool Par2HashLess::operator()(const Md5Digest& a, const Md5Digest& b) const
{
    // The test uses i before decrementing it, so the unsigned index runs from the last byte down
    // to 0 without wrapping. A digest whose last byte is 1 sorts after one whose last byte is 0,
    // even if the latter's first byte is 255.
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

Par2PacketType Par2TypeOf(Par2PacketKind kind)
{
    Par2PacketType type{};
    for (const KindName& entry : kKindNames) {
        if (entry.kind != kind)
            continue;
        std::copy(kTypePrefix.begin(), kTypePrefix.end(), type.begin());
        std::copy(entry.name.begin(), entry.name.end(), type.begin() + kTypePrefix.size());
    }
    return type;
}

Par2PacketKind Par2KindOf(const Par2PacketType& type)
{
    if (!std::equal(kTypePrefix.begin(), kTypePrefix.end(), type.begin()))
        return Par2PacketKind::Unknown;
    for (const KindName& entry : kKindNames)
        if (std::equal(entry.name.begin(), entry.name.end(), type.begin() + kTypePrefix.size(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return entry.kind;
    return Par2PacketKind::Unknown;
}

bool HasPar2Magic(const std::uint8_t* bytes)
{
    // The magic has a zero as its fifth byte, so a string comparison would stop before "PKT".
    return std::memcmp(bytes, kPar2Magic.data(), kPar2Magic.size()) == 0;
}

Par2PacketHeader Par2PacketHeader::Parse(std::span<const std::uint8_t, kPar2HeaderSize> bytes)
{
    // Parsing only decodes and rejects nothing; callers check the magic, length and kind
    // themselves.
    Par2PacketHeader header;
    std::copy(bytes.begin(), bytes.end(), header.raw.begin());
    header.length = ReadLe64(bytes.data() + 8);
    header.hash = ReadHash(bytes.data() + 16);
    header.setId = ReadHash(bytes.data() + kSetIdOffset);
    std::copy(bytes.begin() + 48, bytes.end(), header.type.begin());
    return header;
}

bool Par2LengthFits(std::uint64_t length, std::uint64_t room)
{
    return length >= kPar2HeaderSize && length % 4 == 0 && length <= room;
}

Md5Digest Par2PacketHash(std::span<const std::uint8_t> packet)
{
    assert(packet.size() >= kPar2HeaderSize);
    // The hash field at offsets 16 to 31 lies before the hashed range, so a packet's hash never
    // covers itself. A 100-byte packet has its last 68 bytes hashed.
    return Md5Of(packet.data() + kSetIdOffset, packet.size() - kSetIdOffset);
}

// ---- CriticalPacket

std::span<std::uint8_t> CriticalPacket::Allocate(std::uint64_t length)
{
    assert(m_packetData.empty() && "packet allocated twice");
    // Passing the length as its own room leaves just the header minimum and the multiple-of-4 rule
    // in force. Where asserts are compiled out, a second call returns an empty span and leaves the
    // first packet untouched.
    if (!m_packetData.empty() || !Par2LengthFits(length, length) || !LengthAllowed(length))
        return {};
    // Every kind caps its length far below what a size_t holds, so the conversion is exact.
    m_packetLength = length;
    // The tail is excluded from both m_packetLength and the returned span: a 124-byte description
    // packet gets a 128-byte buffer, of which the caller may fill 124.
    m_packetData.assign(static_cast<std::size_t>(length) + m_zeroTail, 0);
    return {m_packetData.data(), static_cast<std::size_t>(length)};
}

bool CriticalPacket::Interpret()
{
    if (m_packetData.empty())
        return false;
    const Par2PacketHeader header = Header();
    // The buffer was sized from the length the scanner read; a copy that claims otherwise would
    // make the body fields lie about where they end.
    if (!header.HasMagic() || header.length != m_packetLength || header.Kind() != Kind())
        return false;
    // Body rules run last because they read fixed offsets and trust the length confirmed above.
    return InterpretBody();
}

bool CriticalPacket::Load(std::span<const std::uint8_t> packet)
{
    const std::span<std::uint8_t> buffer = Allocate(packet.size());
    if (buffer.empty())
        return false;
    std::copy(packet.begin(), packet.end(), buffer.begin());
    return Interpret();
}

Par2PacketHeader CriticalPacket::Header() const
{
    assert(m_packetLength >= kPar2HeaderSize);
    return Par2PacketHeader::Parse(std::span<const std::uint8_t, kPar2HeaderSize>(m_packetData.data(), kPar2HeaderSize));
}

Md5Digest CriticalPacket::SetId() const
{
    return HashAt(kSetIdOffset);
}

Md5Digest CriticalPacket::HashAt(std::size_t offset) const
{
    // The bound is only asserted, so callers must pass offsets that LengthAllowed has already
    // guaranteed, or an index below the kind's count.
    assert(offset + 16 <= m_packetLength);
    return ReadHash(m_packetData.data() + offset);
}

std::uint32_t CriticalPacket::Le32At(std::size_t offset) const
{
    assert(offset + 4 <= m_packetLength);
    return ReadLe32(m_packetData.data() + offset);
}

std::uint64_t CriticalPacket::Le64At(std::size_t offset) const
{
    assert(offset + 8 <= m_packetLength);
    return ReadLe64(m_packetData.data() + offset);
}

std::string CriticalPacket::TextAt(std::size_t offset) const
{
    assert(offset <= m_packetLength);
    const auto* begin = reinterpret_cast<const char*>(m_packetData.data() + offset);
    const auto* end = reinterpret_cast<const char*>(m_packetData.data() + m_packetLength);
    // The search ends at the packet's end, so a name that fills the packet without a zero byte is
    // returned whole, without the tail.
    return std::string(begin, std::find(begin, end, '\0'));
}

// ---- main packet

bool MainPacket::LengthAllowed(std::uint64_t length) const
{
    // The minimum is tested first, since the unsigned subtraction would wrap for a shorter length.
    // A length of exactly 76 passes and means a packet with no file ids.
    return length >= kFileIdsOffset && (length - kFileIdsOffset) % 16 == 0 && length <= kMaxLength;
}

bool MainPacket::InterpretBody()
{
    const std::uint64_t blockSize = Le64At(64);
    const std::uint32_t recoverable = Le32At(72);
    // The file count comes from the length and is not stored in the body: 124 bytes give (124 -
    // 76) / 16 = 3 ids.
    const auto total = static_cast<std::uint32_t>((PacketLength() - kFileIdsOffset) / 16);
    // The repair works in 4-byte words of whole blocks.
    if (recoverable > total || blockSize == 0 || blockSize % 4 != 0)
        return false;
    // Fields are set only after every check has passed, so a rejected body leaves them as they
    // were.
    m_blockSize = blockSize;
    m_recoverableFileCount = recoverable;
    m_totalFileCount = total;
    return true;
}

Md5Digest MainPacket::FileId(std::uint32_t i) const
{
    assert(i < m_totalFileCount);
    return HashAt(kFileIdsOffset + 16 * static_cast<std::size_t>(i));
}

void MainPacket::SetRecoverableFileCount(std::uint32_t count)
{
    assert(count <= m_totalFileCount);
    // The clamp keeps the recoverable count within the total even where the assert is compiled
    // out.
    m_recoverableFileCount = std::min(count, m_totalFileCount);
}

// ---- file description packet

bool DescriptionPacket::LengthAllowed(std::uint64_t length) const
{
    // At least one name byte is required; with the multiple-of-4 rule in Allocate, the shortest
    // accepted packet is 124 bytes.
    return length > kNameOffset && length <= kMaxLength;
}

bool DescriptionPacket::InterpretBody()
{
    // A short file's head hash covers the whole file, so the two must agree.
    return FileLength() > kHeadLength || HashFull() == Hash16k();
}

// ---- verification packet

bool VerificationPacket::LengthAllowed(std::uint64_t length) const
{
    // At least one entry is required, so 80 bytes is refused while 100 bytes is accepted and gives
    // a block count of 1.
    return length > kEntriesOffset && (length - kEntriesOffset) % kEntrySize == 0 && length <= kMaxLength;
}

bool VerificationPacket::InterpretBody()
{
    m_blockCount = static_cast<std::uint32_t>((PacketLength() - kEntriesOffset) / kEntrySize);
    return true;
}

Par2BlockChecksum VerificationPacket::Entry(std::uint32_t i) const
{
    assert(i < m_blockCount);
    const std::size_t at = kEntriesOffset + kEntrySize * static_cast<std::size_t>(i);
    // An entry is a 16-byte hash followed by a 4-byte checksum. Entry 2 starts at 80 + 2 * 20 =
    // 120, with its checksum at 136.
    return {HashAt(at), Le32At(at + 16)};
}

// ---- creator packet

bool CreatorPacket::LengthAllowed(std::uint64_t length) const
{
    return length > kPar2HeaderSize && length <= kMaxLength;
}

// ---- recovery slice packet

RecoveryPacket::RecoveryPacket(DiskFile* file, std::uint64_t offset, const Par2PacketHeader& header,
                               std::span<const std::uint8_t, 4> exponentBytes)
    : m_file(file)
    , m_offset(offset)
    , m_header(header.raw)
    , m_length(header.length)
    , m_exponent(ReadLe32(exponentBytes.data()))
{
    // DataLength() subtracts 68 from this unsigned length, so the caller must have established
    // that the packet is longer than that.
    assert(LengthAllowed(m_length));
}

} // namespace quillet
