#include "scan/scandir.h"

#include "app/reports.h"
#include "app/tracelog.h"
#include "platform/paths.h"

namespace quillet {

ScanDir::ScanDir(std::string monitorDir)
    : m_monitorDir(std::move(monitorDir))
{
}

void ScanDir::Run()
{
    if (!IsDirectory(m_monitorDir)) {
        ReportError("Invalid directory.");
        return;
    }
    m_monitorDir = WithTrailingSeparator(m_monitorDir);
    m_count = 0;
    TraceFormat("Scanning %s", m_monitorDir.c_str());
    // Discovery of recovery sets, checksum lists and archives comes with the engines.
    if (m_count == 0) {
        WaitWhilePaused();
        ReportNoSets();
    }
}

} // namespace quillet
