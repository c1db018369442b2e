#include "repair/parrepairer.h"

#include "app/reports.h"

namespace quillet {

const char* ResultText(int code)
{
    switch (code) {
    case ResultSuccess: return "Success";
    case ResultRepairPossible: return "Repair Possible";
    case ResultRepairNotPossible: return "Repair Not Possible";
    case ResultInvalidArguments: return "Invalid Command Line Arguments";
    case ResultInsufficientCriticalData: return "Insufficient Critical Data";
    case ResultRepairFailed: return "Repair Failed";
    case ResultFileIOError: return "File I/O Error";
    case ResultLogicError: return "Logic Error";
    case ResultMemoryError: return "Memory Error";
    default: return "Unknown Error";
    }
}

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
    ReportProgress(m_key, "100");
}

} // namespace quillet
