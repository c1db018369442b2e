// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// The dialog as a whole: which pages are validated and written on OK, the ways out, the tree and
// the banner.
class OptionsDlgTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void okAtOnceWritesOnlyTheDirectoriesPage();
    void restartDelayBounds_data();
    void restartDelayBounds();
    void realtimeQuestion_data();
    void realtimeQuestion();
    void escapeIsIgnoredAndTheCloseBoxCancels();
    void everyPageWritesWhatTheStoreReadsBack();
    void treeBannerAndTitle();
    void bannerGradient_data();
    void bannerGradient();
    void everyControlIsNamed();
    void integrationFields_data();
    void integrationFields();
    void integrationHeaderIsMaskedAndUntouchedFieldsKeepTheirBytes();
};
