// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/archivereader.h"
#include "archive/libarchiveentries.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct archive;

namespace quillet {

class SevenZipDecrypting;

// Reads one ZIP, 7z or (compressed) tar archive through libarchive. Several volumes are the pieces
// of one archive cut into numbered parts (name.7z.001, name.7z.002, ...) and are read as their
// concatenation, without a joined copy. ZIP entries encrypted the traditional way or with AES are
// decrypted; encrypted 7z archives are decrypted on their way to the library; encryption nothing
// here can undo fails with a text that says so.
class LibarchiveKindReader final : public ArchiveReader {
public:
    explicit LibarchiveKindReader(PasswordSource passwordSource = {});
    ~LibarchiveKindReader() override;
    LibarchiveKindReader(const LibarchiveKindReader&) = delete;
    LibarchiveKindReader& operator=(const LibarchiveKindReader&) = delete;

    void SetPasswordCandidates(std::vector<std::string> passwords) override;
    void SetListOnly(bool listOnly) override { m_listOnly = listOnly; }

    ArchiveStatus Open(const std::vector<std::string>& volumes) override;
    ArchiveStatus Next(ArchiveEntry& entry) override;
    ArchiveStatus Skip() override;
    ArchiveStatus Extract(const DataSink& sink) override;
    bool RetryWithNextPassword() override;

    const std::vector<std::string>& ConsumedVolumes() const override { return m_consumed; }
    const std::string& ErrorMessage() const override { return m_error; }
    bool HeadersEncrypted() const override { return false; }
    bool PasswordFailed() const override { return m_passwordFailed; }
    bool Decrypting() const override { return m_sevenZip != nullptr; }

private:
    class Pieces;
    struct Callbacks;
    friend struct Callbacks;
    struct ArchiveFree {
        void operator()(archive* handle) const;
    };

    ArchiveStatus Fail();
    // A fresh handle over m_volumes that offers the library m_candidate (or asks the user).
    ArchiveStatus OpenHandle();
    // At the library's end of the entries: a tar must have ended with its end blocks.
    bool TarEndedAtItsEnd();
    // The pieces end with a ZIP end-of-central-directory record and its whole comment.
    bool EndsWithZipEndRecord() const;
    // The text for encryption this library cannot undo; empty when that is not the trouble.
    std::string UndecryptableText();

    PasswordPrompt m_prompt;
    std::unique_ptr<Pieces> m_pieces; // before the handle: its close reads nothing more
    std::unique_ptr<SevenZipDecrypting> m_sevenZip; // before the handle too
    std::unique_ptr<archive, ArchiveFree> m_handle;
    std::vector<std::string> m_consumed;
    std::string m_error;
    std::string m_currentItem;
    std::string m_kindName;
    std::vector<std::string> m_volumes;
    std::size_t m_candidate = 0;     // the candidate this handle offers; candidates.size(): the user
    std::size_t m_entryIndex = 0;    // entries reported by this handle
    std::size_t m_triedForEntry = 0; // candidates the current entry has had
    bool m_listOnly = false;
    bool m_passwordFailed = false;
    bool m_compressedTar = false;
    // What the format had taken of the (decompressed) stream before the last header was asked for.
    std::int64_t m_takenBeforeHeader = 0;
    bool m_entryEncrypted = false;
    bool m_entryUndecryptable = false;
    bool m_skipNothing = false; // the current entry's data was never reached
    // A ZIP's names falsely flagged UTF-8, by entry, read once the first of them is met.
    std::optional<std::map<std::size_t, std::string>> m_falseNames;
};

} // namespace quillet
