// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/par1writer.h"

#include "gf/galois.h"
#include "checksum/md5.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quillet::test {

namespace {

// Builds PAR 1.0 files in memory and writes them out on request. BuildPar1Set encodes the file
// list once, then wraps it in a main file and in one file per requested volume, each with its own
// recovery data. BuildPar1File does the wrapping and computes the hashes last, since they cover
// the finished list and data. Numbers are stored in little-endian order whatever the host uses.
constexpr std::size_t kHeaderSize = 96;
constexpr std::size_t kHeadLength = 16384;

void PutLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Raw(const Md5Digest& digest)
{
    return std::string(digest.begin(), digest.end());
}

std::u16string Utf16(const std::string& utf8)
{
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        std::uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        // The last continuation byte sits at i + extra and must lie inside the string. A
        // three-byte lead with one byte after it throws here instead of reading past the end.
        if (i + static_cast<std::size_t>(extra) >= utf8.size())
            throw std::invalid_argument("truncated UTF-8 name");
        for (int k = 1; k <= extra; ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (code >= 0x10000) {
            // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives
            // 0xD83D and then 0xDE00.
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

std::uint64_t LongestFile(const std::vector<Par1Input>& inputs)
{
    std::uint64_t longest = 0;
    for (const Par1Input& input : inputs)
        longest = std::max<std::uint64_t>(longest, input.data.size());
    return longest;
}

} // namespace

const Par1File& Par1Set::Output(const std::string& name) const
{
    for (const Par1File& file : outputs)
        if (file.name == name)
            return file;
    throw std::invalid_argument("no output " + name);
}

std::string Par1Extension(std::uint32_t volumeNumber)
{
    // Zero stands for the main file, so callers can name any output through this one function.
    if (volumeNumber == 0)
        return "par";
    if (volumeNumber > 99)
        throw std::invalid_argument("volume numbers above 99 have no pNN name");
    // Room for "p99" and its terminator, which is why larger numbers are refused above.
    char text[4];
    std::snprintf(text, sizeof text, "p%02u", volumeNumber);
    return text;
}

std::string Par1FileList(const std::vector<Par1Input>& inputs, bool wrong16kHashes)
{
    std::string list;
    for (const Par1Input& input : inputs) {
        const std::u16string units = input.rawName.empty() ? Utf16(input.name) : input.rawName;
        // The entry size counts itself: three 8-byte numbers and two 16-byte hashes make 56, plus
        // two bytes per UTF-16 unit. A five-letter ASCII name gives 66.
        PutLe(list, 56 + 2 * units.size(), 8);
        PutLe(list, input.recoverable ? 1 : 0, 8);
        PutLe(list, input.data.size(), 8);
        list += Raw(Md5Of(input.data.data(), input.data.size()));
        Md5Digest head = Md5Of(input.data.data(), std::min(input.data.size(), kHeadLength));
        // Flipping the bits of one byte guarantees a hash that differs from the real one.
        if (wrong16kHashes)
            head[0] ^= 0xFF;
        list += Raw(head);
        for (const char16_t unit : units)
            PutLe(list, unit, 2);
    }
    return list;
}

std::string Par1RecoveryData(const std::vector<Par1Input>& inputs, std::uint32_t volumeNumber)
{
    if (volumeNumber == 0)
        throw std::invalid_argument("the main file has no recovery data");
    // Sized by the longest file of the whole list, even if that file is not recoverable itself.
    std::string data(LongestFile(inputs), '\0');
    std::uint32_t index = 0;
    for (const Par1Input& input : inputs) {
        if (!input.recoverable)
            continue;
        if (index >= kPar1MaxSourceBlocks)
            throw std::invalid_argument("more than 255 files in the parity set");
        // The index counts recoverable files only, so a skipped file leaves no gap in the bases.
        // They start at 1 because a zero base would drop its file from the sums.
        const Galois8 base(static_cast<std::uint8_t>(index + 1));
        // Volume 1 uses power 0, so each factor is 1 and the data is the plain XOR of the files.
        // Volume 2 multiplies the first three files by 1, 2 and 3.
        const Galois8 factor = base.Pow(volumeNumber - 1);
        // Stopping at the file's own length equals padding it with zeros, as zero bytes add
        // nothing to the sum.
        MultiplyAddScalar8(factor.Value(), reinterpret_cast<const std::uint8_t*>(input.data.data()),
                           reinterpret_cast<std::uint8_t*>(data.data()), input.data.size());
        ++index;
    }
    return data;
}

std::string BuildPar1File(const Par1Layout& layout)
{
    const std::uint64_t listOffset = kHeaderSize;
    const std::uint64_t dataOffset = listOffset + layout.fileList.size();
    std::string tail; // from offset 32: what the control hash covers
    tail += std::string(16, '\0'); // set hash, filled below
    PutLe(tail, layout.volumeNumber, 8);
    PutLe(tail, layout.fileCount, 8);
    PutLe(tail, listOffset, 8);
    PutLe(tail, layout.fileList.size(), 8);
    PutLe(tail, layout.data.empty() ? 0 : dataOffset, 8);
    PutLe(tail, layout.data.size(), 8);
    // Not read by the engine; the list's own bytes make it differ between sets.
    const Md5Digest listHash = Md5Of(layout.fileList.data(), layout.fileList.size());
    // Must happen before the control hash is taken below, because that hash covers these 16 bytes
    // too.
    tail.replace(0, 16, Raw(listHash));
    tail += layout.fileList;
    tail += layout.data;

    // The explicit length keeps the zero bytes, which would otherwise end the literal after "PAR".
    std::string file("PAR\0\0\0\0\0", 8);
    PutLe(file, 0x00010000, 4);
    PutLe(file, layout.creator, 4);
    file += Raw(Md5Of(tail.data(), tail.size()));
    return file + tail;
}

Par1Set BuildPar1Set(const std::string& baseName, const std::vector<Par1Input>& inputs, const Par1Options& options)
{
    if (inputs.empty())
        throw std::invalid_argument("a PAR 1.0 set lists at least one file");
    Par1Set set;
    set.blockSize = LongestFile(inputs);
    set.fileList = Par1FileList(inputs, options.wrong16kHashes);

    Par1Layout layout;
    layout.creator = options.creator;
    layout.fileCount = inputs.size();
    layout.fileList = set.fileList;
    // Built before the loop, while the layout still has volume number 0 and no data. The loop then
    // reuses the same layout and changes just those two fields.
    if (options.writeMain)
        set.outputs.push_back({baseName + ".par", BuildPar1File(layout)});
    for (const std::uint32_t volume : options.volumes) {
        layout.volumeNumber = volume;
        layout.data = Par1RecoveryData(inputs, volume);
        set.outputs.push_back({baseName + "." + Par1Extension(volume), BuildPar1File(layout)});
    }
    return set;
}

void WritePar1Files(const std::string& directory, const Par1Set& set)
{
    for (const Par1File& file : set.outputs)
        WriteFile(directory + file.name, file.bytes);
}

} // namespace quillet::test
