// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/archivereader.h"
#include "archive/libarchiveentries.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace quillet {

enum class RarPasswordFit;
class Rar4UnpackStream;

// Reads one RAR archive (RAR 4.x or 5.0, single or multi-volume) through libarchive. An encrypted
// archive is decrypted into a plain one on the way to the library. An archive whose headers stop
// before the end of its last volume (other than at a final end-of-archive block) is Failed, not
// ended.
class LibarchiveRarReader final : public ArchiveReader {
public:
    explicit LibarchiveRarReader(PasswordSource passwordSource = {});
    ~LibarchiveRarReader() override;
    LibarchiveRarReader(const LibarchiveRarReader&) = delete;
    LibarchiveRarReader& operator=(const LibarchiveRarReader&) = delete;

    void SetPasswordCandidates(std::vector<std::string> passwords) override;
    void SetListOnly(bool listOnly) override { m_listOnly = listOnly; }

    ArchiveStatus Open(const std::vector<std::string>& volumes) override;
    ArchiveStatus Next(ArchiveEntry& entry) override;
    ArchiveStatus Skip() override;
    ArchiveStatus Extract(const DataSink& sink) override;
    bool RetryWithNextPassword() override;

    const std::vector<std::string>& ConsumedVolumes() const override { return m_consumed; }
    const std::string& ErrorMessage() const override { return m_error; }
    bool HeadersEncrypted() const override { return m_headersEncrypted; }
    bool PasswordFailed() const override { return m_passwordFailed; }
    bool Decrypting() const override { return m_decrypted != nullptr; }

private:
    struct Volume;
    struct ArchiveFree {
        void operator()(archive* handle) const;
    };

    // The library's callbacks, defined beside the reader.
    struct Callbacks;
    friend struct Callbacks;
    // The decrypting path: the virtual plain archive and what it needs while it is read.
    struct Decrypted;
    struct DecryptedCallbacks;
    friend struct DecryptedCallbacks;

    std::string ChoosePassword(const std::string& itemName,
                               const std::function<RarPasswordFit(const std::string&)>& fits);
    ArchiveStatus OpenDecrypted(const std::vector<std::string>& volumes);
    ArchiveStatus ExtractRaw(const DataSink& sink);

    bool OpenFile(archive* handle, Volume& volume);
    // A fresh handle in m_handle that reads RAR 4.x and 5.0 only.
    ArchiveStatus NewRarHandle();
    ArchiveStatus Fail();
    bool EndedAtItsEnd();

    PasswordPrompt m_prompt;
    // Volumes before the handle: the handle's close calls back into them when it is freed.
    std::vector<std::unique_ptr<Volume>> m_volumes;
    std::unique_ptr<archive, ArchiveFree> m_handle;
    std::vector<char> m_buffer;
    std::vector<std::string> m_consumed;
    std::string m_error;
    std::string m_currentItem; // the item a password request would be for
    bool m_headersEncrypted = false;
    bool m_entrySeen = false;
    bool m_listOnly = false;
    bool m_passwordFailed = false;
    std::unique_ptr<Decrypted> m_decrypted;
    std::vector<std::string> m_openedVolumes; // of the decrypting path, for building it again
    // Entries (by the name a password request shows) that take another candidate than the rest.
    std::map<std::string, std::size_t> m_entryCandidate;
    // RAR 4.x archives with compressed or solid files go through our own decoder.
    struct Unpacked;
    std::unique_ptr<Unpacked> m_unpacked;
    Rar4UnpackStream* m_unpackStream = nullptr; // of m_unpacked or m_decrypted
    ArchiveStatus OpenUnpackStream();
};

} // namespace quillet
