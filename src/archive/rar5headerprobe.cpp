// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rar5headerprobe.h"

#include "archive/rar5blocks.h"
#include "archive/rarfilevolumes.h"

namespace quillet {

namespace {

using namespace rardecrypt::rar5;

// Key derivation rounds beyond what the archiver writes are refused: a hostile header could ask
// for 2^255.
constexpr unsigned kMaxKdfLog2 = 24;
// Headers one volume may hold before the walk gives up on it.
constexpr std::size_t kMaxHeaders = 100000;

// Walks the volume's headers from `at` with `keys`; false when they do not read.
bool Walk(RarVolumeSource& volumes, std::uint64_t at, const Rar5Keys& keys, Rar5VolumePlace& place)
{
    bool first = true;
    for (std::size_t count = 0; count < kMaxHeaders; ++count) {
        Header header;
        if (ReadHeader(volumes, 0, at, &keys, header) != ReadResult::Ok)
            return false;
        const std::uint64_t next = header.dataAt + header.dataSize;
        if (next <= at)
            return false;
        at = next;
        const std::size_t total = header.bytes.size();
        if (header.type == kTypeMain) {
            std::size_t p = header.fields;
            std::uint64_t flags = 0;
            std::uint64_t number = 0;
            if (!rarformat::ReadVint(header.bytes.data(), total, p, flags) ||
                ((flags & 0x0002) && !rarformat::ReadVint(header.bytes.data(), total, p, number)))
                return false;
            place.multi = flags & 0x0001;
            place.number = number;
        } else if (header.type == kTypeFile) {
            FileInfo file;
            if (!ParseFile(header, file))
                return false;
            if (first && (header.flags & kHeadSplitBefore))
                place.firstContinued = file.name;
            first = false;
            if (header.flags & kHeadSplitAfter)
                place.lastContinued = file.name;
            else
                place.lastContinued.reset();
        } else if (header.type == kTypeEnd) {
            std::uint64_t flags = 0;
            if (!ReadBlockFlags(header.bytes.data(), total, BlockHeadOf(header), flags))
                return false;
            place.more = (flags & kEndMoreVolumes) != 0;
            return place.number.has_value();
        }
    }
    return false;
}

} // namespace

std::optional<Rar5VolumePlace> ProbeEncryptedRar5Volume(const std::string& path,
                                                        const std::vector<std::string>& passwords, RarKeyCache& keys)
{
    RarFileVolumes volumes({path});
    if (passwords.empty() || !volumes.AllRegularFiles())
        return std::nullopt;
    std::uint8_t signature[kSignatureSize] = {};
    if (volumes.Size(0) < kSignatureSize || !volumes.Read(0, 0, signature, kSignatureSize) ||
        rarformat::SignatureAt(signature, kSignatureSize) != rarformat::Format::Rar5)
        return std::nullopt;
    Header head;
    Crypt crypt;
    if (ReadHeader(volumes, 0, kSignatureSize, nullptr, head) != ReadResult::Ok || head.type != kTypeCrypt ||
        !ParseCrypt(head.bytes.data(), head.bytes.size() - head.extraSize, head.fields, crypt, false) ||
        crypt.version != 0 || crypt.kdf > kMaxKdfLog2)
        return std::nullopt;
    const bool checkable = (crypt.flags & kCryptCheck) && Rar5CheckValueIntact(crypt.check);
    for (const std::string& password : passwords) {
        const Rar5Keys* derived = keys.Rar5(password, crypt.salt, crypt.kdf);
        if (!derived || (checkable && !Rar5PasswordMatches(*derived, crypt.check)))
            continue;
        Rar5VolumePlace place;
        if (Walk(volumes, head.dataAt + head.dataSize, *derived, place))
            return place;
    }
    return std::nullopt;
}

} // namespace quillet
