// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An archive reader with no archive behind it: it lists the entries it was given and hands out
// their data, or fails where it was told to. Drives extraction without real archives.

#include "archive/archivereader.h"

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

struct FakeArchiveEntry {
    ArchiveEntry entry;
    std::string data;
    std::string extractError; // when set, Extract hands out the first half of the data, then fails
};

struct FakeArchive {
    std::vector<FakeArchiveEntry> entries;
    std::string openError;      // when set, Open fails with this message
    bool openPasswordFailed = false;
    std::string listError;      // when set, Next fails with this message after the last entry
};

class FakeArchiveReader : public ArchiveReader {
public:
    explicit FakeArchiveReader(FakeArchive archive) : m_archive(std::move(archive)) {}

    void SetPasswordCandidates(std::vector<std::string>) override {}
    void SetListOnly(bool) override {}
    ArchiveStatus Open(const std::vector<std::string>& volumes) override;
    ArchiveStatus Next(ArchiveEntry& entry) override;
    ArchiveStatus Skip() override;
    ArchiveStatus Extract(const DataSink& sink) override;

    const std::vector<std::string>& ConsumedVolumes() const override { return m_consumed; }
    const std::string& ErrorMessage() const override { return m_error; }
    bool HeadersEncrypted() const override { return false; }
    bool PasswordFailed() const override { return m_passwordFailed; }
    bool Decrypting() const override { return false; }

private:
    FakeArchive m_archive;
    std::vector<std::string> m_consumed;
    std::string m_error;
    bool m_passwordFailed = false;
    bool m_open = false;
    std::size_t m_next = 0; // the entry after the current one
};

} // namespace quillet::test
