// History's Shift Report...: a small dialog for the span (the last eight hours to the current
// minute at first), then a file dialog for the PDF. The journal is read on a thread of its own,
// so that the window goes on while a long span is counted; the document is then laid out and
// written on the window's thread.
#pragma once

#include "decode/Severity.h"

#include <QDateTime>
#include <QDialog>

#include <functional>

class QDateTimeEdit;

class CShiftReportDlg : public QDialog {
    Q_OBJECT
public:
    explicit CShiftReportDlg(QWidget* parent = nullptr);

    // The span chosen: since included, until not.
    QDateTime Since() const;
    QDateTime Until() const;

private:
    QDateTimeEdit* m_pSince = nullptr;
    QDateTimeEdit* m_pUntil = nullptr;
};

// Asks for the span and the file, then writes the report of the journal at dbPath; done gets
// the outcome in words (not called when the operator cancels). done runs on the window's thread,
// and not at all once context is gone.
void AskForShiftReport(QWidget* context, const QString& dbPath, const CSeverityTable& severities,
                       std::function<void(bool ok, const QString& message)> done);
