// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fakearchivereader.h"

namespace quillet::test {

ArchiveStatus FakeArchiveReader::Open(const std::vector<std::string>& volumes)
{
    // Recorded before the failure check, so ConsumedVolumes reports the volumes even when Open
    // fails.
    m_consumed = volumes;
    m_next = 0;
    if (!m_archive.openError.empty()) {
        m_error = m_archive.openError;
        // The password flag is taken over only together with an open error; on its own it has no
        // effect.
        m_passwordFailed = m_archive.openPasswordFailed;
        return ArchiveStatus::Failed;
    }
    m_open = true;
    return ArchiveStatus::Ok;
}

ArchiveStatus FakeArchiveReader::Next(ArchiveEntry& entry)
{
    if (!m_open)
        return ArchiveStatus::Failed;
    if (m_next < m_archive.entries.size()) {
        // m_next moves past the entry it hands out, so the current entry is at m_next - 1 and a
        // zero means that none has been read yet.
        entry = m_archive.entries[m_next++].entry;
        return ArchiveStatus::Ok;
    }
    if (m_archive.listError.empty())
        return ArchiveStatus::End;
    m_error = m_archive.listError;
    return ArchiveStatus::Failed;
}

ArchiveStatus FakeArchiveReader::Skip()
{
    return m_open && m_next > 0 ? ArchiveStatus::Ok : ArchiveStatus::Failed;
}

ArchiveStatus FakeArchiveReader::Extract(const DataSink& sink)
{
    if (!m_open || m_next == 0)
        return ArchiveStatus::Failed;
    const FakeArchiveEntry& current = m_archive.entries[m_next - 1];
    const std::string& data = current.data;
    // With an error set, half the data rounded down goes out first: 5 bytes give 2. Empty data
    // never reaches the sink.
    const std::size_t handed = current.extractError.empty() ? data.size() : data.size() / 2;
    if (handed > 0 && !sink(0, data.data(), handed)) {
        // A sink that refuses the data leaves no message, which sets a stop by the caller apart
        // from an archive error. It also comes before any extractError.
        m_error.clear();
        return ArchiveStatus::Failed;
    }
    if (current.extractError.empty())
        return ArchiveStatus::Ok;
    m_error = current.extractError;
    return ArchiveStatus::Failed;
}

} // namespace quillet::test
