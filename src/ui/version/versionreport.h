// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace quillet::ui {

// The version document: root "Versions" with "Version" children, newest first, each with its
// version text in the attribute "number" and its release notes as content. Anything else in the
// document is ignored.
//
// Returns what the result window shows for the received `body` when this program is
// `ownVersion`: nothing for an empty body, an error line for a document that is not well-formed
// or names no version, the "latest version" line when the first version equals ours (compared as
// text), otherwise the two header lines and the notes of every version listed before ours.
QString VersionReport(const QByteArray& body, const QString& ownVersion);

} // namespace quillet::ui
