/*
 * Answers the engine interface without using the paths it is given: both listings come back empty,
 * and a verification leaves the caller's lists as they were, sends its error to the reports under
 * the set key and returns false.
 */
#include "repair/pendingrepairer.h"

#include "app/reports.h"

namespace quillet {

PendingRepairer::PendingRepairer(std::string setKey, std::string formatName)
    : IParRepairer(std::move(setKey))
    , m_formatName(std::move(formatName))
{
}

std::set<std::string> PendingRepairer::ListDataFiles(const std::string&)
{
    return {};
}

std::vector<std::string> PendingRepairer::ListRecoveryVolumes(const std::string&)
{
    return {};
}

bool PendingRepairer::VerifyAndRepair(const std::string&, const std::string&, std::vector<std::string>&,
                                      std::vector<std::string>&, std::vector<std::string>&, ParSettings&,
                                      std::vector<std::string>&, bool verifyOnly)
{
    // m_lastResult starts as ResultSuccess, so without this a caller asking LastResult() after the
    // failure would read a success.
    m_lastResult = ResultLogicError;
    ReportDetail(m_setKey, m_formatName + " sets cannot be verified by this build yet", true);
    ReportDone(m_setKey, "Error", false, verifyOnly ? 1 : 2);
    return false;
}

} // namespace quillet
