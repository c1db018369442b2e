// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// The base of a run's progress for part k of n, in thousandths, truncated as the reports expect.
inline int ProgressBase(std::uint64_t done, std::uint64_t parts)
{
    return static_cast<int>(static_cast<double>(done) * 1000.0 / static_cast<double>(parts));
}

// Sends progress in thousandths as "45.3", only when the value changes; Finish() sends "100".
class ProgressReporter {
public:
    explicit ProgressReporter(std::string key)
        : m_key(std::move(key))
    {
    }
    void Update(unsigned long long done, unsigned long long total);
    void Finish();
    void Reset() { m_last = -1; }

    // The text for a value in thousandths: 453 gives "45.3", 1000 gives "100.0".
    static std::string Text(long long thousandths);

private:
    std::string m_key;
    long long m_last = -1;
};

} // namespace quillet
