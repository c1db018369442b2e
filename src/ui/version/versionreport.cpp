// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/version/versionreport.h"

#include <QXmlStreamReader>

#include <optional>
#include <vector>

namespace quillet::ui {

namespace {

const QString kDownloadFailed = QStringLiteral("Error: Failed to download version information");

struct ListedVersion {
    std::optional<QString> number;
    QString notes;
};

// The "Version" children of a "Versions" root, in document order; nothing when the text is not
// well-formed XML.
std::optional<std::vector<ListedVersion>> ReadVersions(const QString& text)
{
    std::vector<ListedVersion> versions;
    QXmlStreamReader reader(text);
    if (reader.readNextStartElement() && reader.name() == QLatin1String("Versions")) {
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("Version")) {
                reader.skipCurrentElement();
                continue;
            }
            ListedVersion version;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.hasAttribute(QLatin1String("number")))
                version.number = attributes.value(QLatin1String("number")).toString();
            // The notes are usually written on lines of their own between the tags.
            version.notes = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            versions.push_back(std::move(version));
        }
    }
    // The rest must be read too: a document broken after the versions is still broken.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return std::nullopt;
    return versions;
}

} // namespace

QString VersionReport(const QByteArray& body, const QString& ownVersion)
{
    if (body.isEmpty())
        return {};
    // The document is read as text in the system's encoding, whatever its declaration says.
    const auto versions = ReadVersions(QString::fromLocal8Bit(body));
    if (!versions)
        return kDownloadFailed;
    // Without a first version number nothing can be compared; report it like a broken download.
    if (versions->empty() || !versions->front().number)
        return kDownloadFailed;
    const QString latest = *versions->front().number;
    if (latest == ownVersion)
        return QStringLiteral("You are currently running the latest version of Quillet");

    QString report = QStringLiteral("You are currently running v") + ownVersion + QStringLiteral("\n") +
                     QStringLiteral("The latest version is v") + latest + QStringLiteral("\n\n");
    for (const ListedVersion& version : *versions) {
        const QString number = version.number.value_or(QString());
        if (number == ownVersion)
            break;
        report += QString(52, QLatin1Char('*')) + QStringLiteral("\n");
        report += QStringLiteral("Version ") + number + QStringLiteral(": \n") + version.notes + QStringLiteral("\n\n");
    }
    return report;
}

} // namespace quillet::ui
