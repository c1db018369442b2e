// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Loading the packets of PAR 2.0 recovery files into the tables the verifier and the repair work
// from, and the consistency check once every recovery file of a set is in.

#include "checksum/md5.h"
#include "platform/largebuffer.h"
#include "repair/par2/par2packets.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

class DiskFile;
class DiskFileMap;

// The packets found for one source file; either may be missing while loading.
struct Par2SourcePackets {
    std::unique_ptr<DescriptionPacket> description;
    std::unique_ptr<VerificationPacket> verification;
};

// The packet tables of one recovery set. Used by one thread. Packets hold pointers to recovery
// files in the file map given to the constructor, so the map must outlive this object.
class Par2PacketSet {
public:
    // Recovery files are read with one buffer of at most this many bytes.
    static constexpr std::size_t kReadBufferSize = 1024 * 1024;
    // Packet bodies are hashed through a buffer of at most this many bytes.
    static constexpr std::size_t kHashBufferSize = 64 * 1024;
    // Packets that fail their hash may cost this many times the file's length in hashing, plus
    // the length scanned so far; past that, damage is stepped over without hashing what it claims.
    static constexpr std::uint64_t kRejectedHashFactor = 2;

    using SourceFileMap = std::map<Md5Digest, Par2SourcePackets, Par2HashLess>;
    using RecoveryPacketMap = std::map<std::uint32_t, RecoveryPacket>;

    // setKey: the key of every detail and progress line, and of the disk files made here.
    // fileMap: the engine's file map; a recovery file that yields packets enters it, and a path
    // already in it is not loaded again.
    Par2PacketSet(std::string setKey, DiskFileMap& fileMap);
    Par2PacketSet(const Par2PacketSet&) = delete;
    Par2PacketSet& operator=(const Par2PacketSet&) = delete;

    // Scans one recovery file and files the packets it accepts. Always true: a file that cannot
    // be read contributes nothing. With report set, sends its detail lines and progress; this
    // file's progress in thousandths is sent as value / progressDivisor + progressBase.
    bool LoadRecoveryFile(const std::string& path, bool report, int progressBase, int progressDivisor);

    // After loading: drops recovery slices that do not fit the block size. False when there is no
    // main packet, when a listed file has no description, or when a file's verification packet
    // does not fit its length.
    bool CheckCriticalPackets();

    // False until the first valid packet has fixed the set id.
    bool HasSetId() const { return !m_firstPacket; }
    const Md5Digest& SetId() const { return m_setId; }
    // Fixes the set id before loading: packets of every other set are then passed over.
    void ChooseSetId(const Md5Digest& setId);
    // The set id of the first valid packet of a recovery file; none when it holds none.
    static std::optional<Md5Digest> SetIdOf(const std::string& path);

    MainPacket* Main() const { return m_mainPacket.get(); }
    CreatorPacket* Creator() const { return m_creatorPacket.get(); }
    // Ascending by exponent, one packet per exponent.
    RecoveryPacketMap& RecoveryPackets() { return m_recoveryPackets; }
    const RecoveryPacketMap& RecoveryPackets() const { return m_recoveryPackets; }
    // The name a Unicode file name packet gives the file, in UTF-8; none without a sound one.
    const std::string* UnicodeName(const Md5Digest& fileId) const;
    // Keyed by file id, in file-id order.
    SourceFileMap& SourceFiles() { return m_sourceFiles; }
    const SourceFileMap& SourceFiles() const { return m_sourceFiles; }

private:
    // What one packet contributed.
    enum class Accepted { No, Packet, RecoveryBlock };

    // Walks a recovery file from its start, filing every packet of the set that checks out and
    // stepping over damage a byte at a time; counts what it filed.
    void ScanPackets(DiskFile& file, bool report, int progressBase, int progressDivisor, std::uint32_t& packets,
                     std::uint32_t& recoveryBlocks);
    Accepted Dispatch(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);

    // One per kind: reads the body (the header is already read) and files the packet.
    bool AcceptMainPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);
    bool AcceptDescriptionPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);
    bool AcceptVerificationPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);
    bool AcceptRecoveryPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);
    bool AcceptCreatorPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);
    bool AcceptUnicodeNamePacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);

    // Reads the whole packet into a fresh object of its kind and checks it; none on failure.
    template <typename Packet>
    std::unique_ptr<Packet> ReadPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header);

    // The part of a recovery file the magic search last read.
    struct ScanWindow {
        std::vector<std::uint8_t> buffer;
        std::uint64_t start = 0;
        std::size_t length = 0;
    };

    // Finds the next packet magic after offset. True with offset and header set to it; false
    // when the file ends first or a read fails.
    bool FindMagic(DiskFile& file, ScanWindow& window, std::uint64_t& offset, Par2PacketHeader& header);
    // Whether the packet at offset hashes to its header's hash; false also when a read fails.
    bool HashMatches(DiskFile& file, std::vector<std::uint8_t>& buffer, std::uint64_t offset,
                     const Par2PacketHeader& header);

    // Verdicts on packets that follow one another, hashed side by side before the scan gets to
    // them: a sound recovery file is a chain of packets, each starting where the last one ends.
    struct ChainVerdicts {
        struct Verdict {
            std::uint64_t offset;
            std::uint64_t body; // bytes hashed past the header
            bool matches;
        };
        std::vector<Verdict> verdicts; // in offset order
        std::size_t next = 0;
        LargeBuffer buffer;
    };
    // Hashes the packet at offset and as many packets after it as `budget` bytes of hashing
    // allow, reading quietly; false when that could not be done (the caller hashes the packet
    // alone). The first verdict is the packet at offset.
    bool HashChain(DiskFile& file, ChainVerdicts& chain, std::uint64_t offset, const Par2PacketHeader& header,
                   std::uint64_t budget);

    void Detail(const std::string& text) const;

    std::string m_setKey;
    DiskFileMap& m_fileMap;

    Md5Digest m_setId{};
    bool m_firstPacket = true;

    std::unique_ptr<MainPacket> m_mainPacket;
    std::unique_ptr<CreatorPacket> m_creatorPacket;
    RecoveryPacketMap m_recoveryPackets;
    SourceFileMap m_sourceFiles;
    std::map<Md5Digest, std::string, Par2HashLess> m_unicodeNames;
};

} // namespace quillet
