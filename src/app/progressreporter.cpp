// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/progressreporter.h"

#include "app/reports.h"

namespace quillet {

// Turns byte counts into progress texts for one key and skips an update whose thousandths equal
// the last sent. As m_last starts at -1, a first value of 0 is sent too.
std::string ProgressReporter::Text(long long thousandths)
{
    return std::to_string(thousandths / 10) + "." + std::to_string(thousandths % 10);
}

void ProgressReporter::Update(unsigned long long done, unsigned long long total)
{
    if (total == 0)
        return;
    // 128-bit product: byte counts of huge sets cannot overflow.
    const auto thousandths = static_cast<long long>(static_cast<unsigned __int128>(done) * 1000 / total);
    if (thousandths == m_last)
        return;
    m_last = thousandths;
    ReportProgress(m_key, Text(thousandths));
}

void ProgressReporter::Finish()
{
    // Sent unconditionally, even right after an Update that gave "100.0".
    ReportProgress(m_key, "100");
}

} // namespace quillet
