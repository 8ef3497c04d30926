/*
 * Asks the operator for a span and a PDF path, then makes the shift report in two stages. The
 * dialog only collects the two times. AskForShiftReport runs it and the file dialog modally, hands
 * the journal read to a worker thread, and returns while that thread still runs. The thread's
 * finished signal brings control back to the context's thread, where the PDF is written and done
 * is told the outcome.
 */
#include "journal/ShiftReportDialog.h"

#include "journal/JournalExport.h"
#include "journal/ShiftReport.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QThread>

#include <memory>

CShiftReportDlg::CShiftReportDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Shift Report"));
    const QDateTime now = QDateTime::currentDateTime();
    // Seconds are dropped because the edits show none: opened at 14:37:52, the span ends at
    // 14:37:00 and starts at 06:37:00, just as displayed.
    const QDateTime minute(now.date(), QTime(now.time().hour(), now.time().minute()));
    m_pSince = new QDateTimeEdit(minute.addSecs(-8 * 3600), this);
    m_pUntil = new QDateTimeEdit(minute, this);
    m_pSince->setObjectName(QStringLiteral("shiftSince"));
    m_pUntil->setObjectName(QStringLiteral("shiftUntil"));
    for (QDateTimeEdit* edit : {m_pSince, m_pUntil}) {
        edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm"));
        edit->setCalendarPopup(true);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A span that ends before it begins has nothing to report.
    const auto check = [this, buttons] {
        // Equal times also disable OK, since the end is excluded and the span would be empty. The
        // check runs on changes only; the initial eight hours already pass it.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(Since() < Until());
    };
    connect(m_pSince, &QDateTimeEdit::dateTimeChanged, this, check);
    connect(m_pUntil, &QDateTimeEdit::dateTimeChanged, this, check);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("From"), m_pSince);
    layout->addRow(tr("Until"), m_pUntil);
    layout->addRow(buttons);
}

QDateTime CShiftReportDlg::Since() const {
    return m_pSince->dateTime();
}

QDateTime CShiftReportDlg::Until() const {
    return m_pUntil->dateTime();
}

void AskForShiftReport(QWidget* context, const QString& dbPath, const CSeverityTable& severities,
                       std::function<void(bool ok, const QString& message)> done) {
    CShiftReportDlg dialog(context);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::int64_t since = dialog.Since().toMSecsSinceEpoch();
    const std::int64_t until = dialog.Until().toMSecsSinceEpoch();
    const QString suggested = QStringLiteral("kalvaro-shift-%1.pdf")
                                  .arg(dialog.Since().toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString path =
        QFileDialog::getSaveFileName(context, CShiftReportDlg::tr("Save Shift Report"), suggested,
                                     CShiftReportDlg::tr("PDF files (*.pdf)"));
    if (path.isEmpty())
        return;
    // Refused before the read, so that the operator does not wait for a long count only to be
    // turned down at the write.
    if (IsJournalFile(path, dbPath)) {
        done(false, CShiftReportDlg::tr("%1 is the journal itself: choose another file for the "
                                        "report.")
                        .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Shared by both lambdas, because this function returns before the thread is done. The thread
    // fills them and the finished handler reads them only afterwards, so they need no lock.
    auto data = std::make_shared<ShiftReportData>();
    auto error = std::make_shared<QString>();
    auto ok = std::make_shared<bool>(false);
    QThread* reader = QThread::create(
        [=] { *ok = ReadShiftReport(dbPath, since, until, severities, *data, error.get()); });
    // With context as the receiver, the handler runs on its thread and is dropped if context is
    // destroyed first.
    QObject::connect(reader, &QThread::finished, context, [=] {
        if (*ok)
            *ok = WriteShiftReportPdf(*data, path, error.get());
        done(*ok, *ok ? CShiftReportDlg::tr("Shift report written to %1")
                            .arg(QDir::toNativeSeparators(path))
                      : *error);
    });
    // Gone before the thread ends, the window leaves the thread to delete itself.
    QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    // Started only after both connections are made, so that even a very short read cannot finish
    // unheard.
    reader->start();
}
