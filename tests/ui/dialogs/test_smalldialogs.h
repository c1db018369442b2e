/*
 * Declares the small dialog tests, run by Qt Test as private slots.
 */
#pragma once

#include <QObject>

class SmallDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineHelpShowsTheTextAndOk();
    void messageBoxShowsTextLiterally();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
};
