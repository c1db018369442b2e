#include "platform/trash.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>
#include <QString>

namespace quillet {

bool MoveToTrash(const std::string& path)
{
    // Qt 6.4 reports success but drops the item into the current directory when the XDG data
    // directory is missing, so make sure it exists first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return false;
    const QString item = QString::fromStdString(path);
    if (!QFile::exists(item) && !QFileInfo(item).isSymLink())
        return false;
    return QFile::moveToTrash(item);
}

} // namespace quillet
