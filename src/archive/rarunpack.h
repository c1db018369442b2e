// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decompresses the files of a RAR 2.x-4.x archive: the RAR 2.9-4.x method (LZ with Huffman
// tables, PPMd, the standard filters) and the RAR 2.0 method (LZ, multimedia mode); the RAR 1.5
// method is refused with a message. A solid
// archive's files go through one Unpacker in archive order, each continuing the state the one
// before left. Memory is the dictionary the file header declares, at most 4 MiB, plus bounded
// tables; every input is checked and damage ends in Failed() with a message, never a crash.

#include "archive/rarbitinput.h"
#include "archive/rarfilters.h"
#include "archive/rarhuffman.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet::rarunpack {

class PpmdModel;

// The unpack versions this decoder reads.
bool VersionSupported(unsigned version);

class Unpacker {
public:
    static constexpr std::size_t kMaxWindow = std::size_t(4) << 20;

    Unpacker();
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Begins the next file. `window` is the dictionary its header declares; `solid` continues the
    // state the previous file left. False (with Error()) for an unknown version or a solid file
    // with nothing before it.
    bool StartFile(unsigned version, bool solid, std::size_t window, std::uint64_t size, PackedSource source);
    // The next unpacked bytes of the file, valid until the next call; length 0 once the file is
    // whole. False on damage.
    bool Read(const std::uint8_t*& data, std::size_t& length);
    const std::string& Error() const { return m_error; }

private:
    enum class Method { None, Lz29, Rar20 };

    bool Fail(const char* why);
    // Decodes until `limit` (absolute) or the file's data ends.
    bool Decode(std::uint64_t limit);
    // Moves unpacked bytes, filtered, from the window to m_out.
    bool Flush();
    void Emit(std::uint64_t from, std::uint64_t to);

    void Put(std::uint8_t byte)
    {
        m_window[m_pos & m_mask] = byte;
        ++m_pos;
    }
    void Copy(std::uint32_t length, std::uint32_t distance);

    // RAR 2.9-4.x.
    void ResetLz29();
    bool Lz29ReadTables();
    bool Lz29Decode(std::uint64_t limit);
    bool Lz29ReadFilter(bool fromPpm);
    bool PpmReadStart(unsigned flags);
    bool PpmDecode(std::uint64_t limit);
    bool ReadFilterRecord(std::uint8_t firstByte, std::uint32_t length, bool fromPpm);
    // RAR 2.0.
    void ResetRar20();
    bool Rar20ReadTables();
    bool Rar20Decode(std::uint64_t limit);
    std::uint8_t Rar20Audio(int delta);

    std::string m_error;
    std::vector<std::uint8_t> m_window;
    std::size_t m_mask = 0;
    std::uint64_t m_pos = 0;     // bytes unpacked so far, over every file of the stream
    std::uint64_t m_written = 0; // of those, handed on (or dropped between files)
    std::uint64_t m_fileStart = 0;
    std::uint64_t m_fileEnd = 0;
    bool m_fileDone = false; // the packed data of the file said it ends
    bool m_started = false;  // a file was begun: solid files may follow
    Method m_method = Method::None;
    BitInput m_in;
    std::vector<std::uint8_t> m_out;
    std::size_t m_outAt = 0;
    std::vector<std::uint8_t> m_block; // one filter's block
    std::vector<std::uint8_t> m_spare;

    // Match state, shared by both methods.
    std::uint32_t m_oldDist[4] = {};
    std::size_t m_oldDistPtr = 0;
    std::uint32_t m_lastDist = 0;
    std::uint32_t m_lastLength = 0;

    // RAR 2.9-4.x.
    HuffmanCode m_ld, m_dd, m_ldd, m_rd;
    std::uint8_t m_oldTable[404] = {};
    bool m_tablesRead = false;
    bool m_blockNeeded = false; // the file's data begins with a block header
    bool m_ppmBlock = false;
    std::uint32_t m_prevLowDist = 0;
    unsigned m_lowDistRep = 0;
    FilterSet m_filters;
    std::unique_ptr<PpmdModel> m_ppm;
    int m_ppmEsc = 2;

    // RAR 2.0.
    struct AudioState {
        int k[5] = {};
        int d[4] = {};
        int lastDelta = 0;
        unsigned dif[11] = {};
        unsigned byteCount = 0;
        int lastChar = 0;
    };
    HuffmanCode m_md[4];
    std::uint8_t m_oldTable20[257 * 4] = {};
    bool m_audio = false;
    unsigned m_channels = 1;
    unsigned m_channel = 0;
    int m_channelDelta = 0;
    AudioState m_audioState[4];
};

} // namespace quillet::rarunpack
