/*
 * Lays out the History tab and connects its filter bar, table and buttons to the model and the
 * journal. A search reads the bar into a CHistoryFilter and hands it to the model, whose count
 * comes back by signal to the label. The journal's signals drive the rest: commits refresh the
 * table while its top is in sight and start a delayed recount, and acknowledgements go straight to
 * the model. While the view is hidden, commits only set m_bStale, and showEvent catches up. At the
 * start the model counts open records of earlier runs, and the view narrows itself to open ones if
 * there are some and no search came first.
 */
#include "journal/HistoryView.h"

#include "journal/Journal.h"
#include "journal/JournalExport.h"
#include "journal/ShiftReportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Starts disabled to match its check box, which starts unchecked; the box's toggled signal enables
// it.
QDateTimeEdit* MakeTimeEdit(QWidget* parent, const QDateTime& value) {
    auto* edit = new QDateTimeEdit(value, parent);
    edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
    return edit;
}

} // namespace

CHistoryView::CHistoryView(CJournal& journal, QWidget* parent)
    : QWidget(parent), m_Journal(journal) {
    const QDateTime now = QDateTime::currentDateTime();
    m_pUseFrom = new QCheckBox(tr("From"), this);
    // The two fields start at the bounds of today in local time, 00:00:00 to 23:59:59, so ticking
    // both boxes gives the current day.
    m_pFrom = MakeTimeEdit(this, QDateTime(now.date(), QTime(0, 0)));
    m_pUseTo = new QCheckBox(tr("To"), this);
    m_pTo = MakeTimeEdit(this, QDateTime(now.date(), QTime(23, 59, 59)));
    connect(m_pUseFrom, &QCheckBox::toggled, m_pFrom, &QWidget::setEnabled);
    connect(m_pUseTo, &QCheckBox::toggled, m_pTo, &QWidget::setEnabled);
    m_pAddress = new QLineEdit(this);
    m_pAddress->setPlaceholderText(tr("DVR address"));
    m_pEventName = new QLineEdit(this);
    m_pEventName->setPlaceholderText(tr("Event name"));
    m_pText = new QLineEdit(this);
    m_pText->setPlaceholderText(tr("Any text"));
    m_pOpenOnly = new QCheckBox(tr("Open only"), this);
    m_pSeverity = new QComboBox(this);
    // Carries no data, unlike the items after it. FilterFromBar tells "no severity filter" by
    // that.
    m_pSeverity->addItem(tr("Any severity"));
    m_pSeverity->addItem(tr("Critical"), static_cast<int>(Severity::Critical));
    m_pSeverity->addItem(tr("Alarm"), static_cast<int>(Severity::Alarm));
    m_pSeverity->addItem(tr("Info"), static_cast<int>(Severity::Info));
    m_pSearch = new QPushButton(tr("Search"), this);
    m_pCount = new QLabel(this);
    m_pAcknowledge = new QPushButton(tr("Acknowledge"), this);
    m_pExport = new QPushButton(tr("Export..."), this);
    m_pShiftReport = new QPushButton(tr("Shift Report..."), this);
    m_pShiftReport->setObjectName(QStringLiteral("shiftReportButton"));

    m_pModel = new CHistoryModel(journal.Path(), this);
    m_pTable = new QTableView(this);
    m_pTable->setModel(m_pModel);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pTable->verticalHeader()->hide();
    m_pTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for the rows, taken from the font, so the table need not measure contents
    // as pages arrive.
    m_pTable->verticalHeader()->setDefaultSectionSize(m_pTable->fontMetrics().height() + 4);
    m_pTable->setShowGrid(false);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setWordWrap(false);
    // The journal sorts (every record, not only the rows loaded); newest first at the start.
    m_pTable->horizontalHeader()->setSortIndicator(kHistReceived, Qt::DescendingOrder);
    // Turning sorting on sorts at once by the header's current indicator, so the indicator has to
    // be set before this line.
    m_pTable->setSortingEnabled(true);

    auto* filterBar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_pUseFrom, m_pFrom, m_pUseTo, m_pTo,
                                                      m_pAddress, m_pEventName, m_pText,
                                                      m_pOpenOnly, m_pSeverity, m_pSearch})
        filterBar->addWidget(w);
    auto* actionBar = new QHBoxLayout;
    actionBar->addWidget(m_pCount, 1);
    actionBar->addWidget(m_pAcknowledge);
    actionBar->addWidget(m_pExport);
    actionBar->addWidget(m_pShiftReport);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterBar);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(actionBar);

    connect(m_pSearch, &QPushButton::clicked, this, &CHistoryView::OnSearch);
    for (QLineEdit* edit : {m_pAddress, m_pEventName, m_pText})
        connect(edit, &QLineEdit::returnPressed, this, &CHistoryView::OnSearch);
    // Return in a time field searches too (a spin box passes it on to no one).
    for (QDateTimeEdit* edit : {m_pFrom, m_pTo})
        edit->installEventFilter(this);
    connect(m_pAcknowledge, &QPushButton::clicked, this, &CHistoryView::OnAcknowledge);
    connect(m_pExport, &QPushButton::clicked, this, &CHistoryView::OnExport);
    connect(m_pShiftReport, &QPushButton::clicked, this, &CHistoryView::OnShiftReport);
    connect(&journal, &CJournal::written, this, &CHistoryView::OnWritten);
    // Single shot: one recount for each start, and OnWritten starts it only when it is not already
    // running.
    m_CountTimer.setSingleShot(true);
    m_CountTimer.setInterval(1000);
    connect(&m_CountTimer, &QTimer::timeout, m_pModel, &CHistoryModel::Recount);
    connect(m_pModel, &CHistoryModel::countChanged, this, &CHistoryView::ShowCount);
    connect(m_pModel, &CHistoryModel::earlierOpenCounted, this, &CHistoryView::OnEarlierOpen);
    // Rows show an acknowledgement when the journal reports it, not when the button is pressed.
    connect(&journal, &CJournal::acknowledged, m_pModel, &CHistoryModel::MarkAcknowledged);
    // A replaced file is searched afresh with the filter the bar shows now.
    connect(&journal, &CJournal::fileReplaced, this, &CHistoryView::OnSearch);
    m_pCount->setText(tr("Counting..."));
    // Alarms left open by an earlier run are what the operator looks for first.
    m_pModel->CountOpenBefore(journal.RunId());
}

// Switches to open records only if there are some and the operator has not yet searched or ticked
// the box, since the count may arrive after either.
void CHistoryView::OnEarlierOpen(qint64 count) {
    if (count <= 0 || m_bFilterTouched || m_pOpenOnly->isChecked())
        return;
    // Ticking the box starts no search by itself, so OnSearch has to follow.
    m_pOpenOnly->setChecked(true);
    OnSearch();
    // OnSearch has just set this flag, but that search was the view's own and not the operator's,
    // so it is cleared again.
    m_bFilterTouched = false;
}

// Climbs from object through its parents until it meets a field, this view or the top. The editor
// inside m_pFrom reaches m_pFrom and gives true; a child of the table reaches the view and gives
// false, as does a null object.
bool CHistoryView::IsFilterField(const QObject* object) const {
    for (; object && object != this; object = object->parent()) {
        for (const QObject* field :
             std::initializer_list<const QObject*>{m_pUseFrom, m_pFrom, m_pUseTo, m_pTo, m_pAddress,
                                                   m_pEventName, m_pText, m_pOpenOnly, m_pSeverity})
            if (object == field)
                return true;
    }
    return false;
}

// Takes both the main Return key and the keypad's Enter. Returning true ends the event here, so
// the time field does not handle the key as well.
bool CHistoryView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == m_pFrom || watched == m_pTo)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnSearch();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Unticked or unset parts leave CHistoryFilter's defaults in place. The fields show whole seconds,
// so a To of 12:00:00 becomes 12:00:00.999 and keeps the records received within that second.
CHistoryFilter CHistoryView::FilterFromBar() const {
    CHistoryFilter filter;
    if (m_pUseFrom->isChecked())
        filter.fromMs = m_pFrom->dateTime().toMSecsSinceEpoch();
    if (m_pUseTo->isChecked())
        filter.toMs = m_pTo->dateTime().toMSecsSinceEpoch() + 999; // the whole last second
    filter.address = m_pAddress->text().trimmed();
    filter.eventName = m_pEventName->text().trimmed();
    filter.text = m_pText->text().trimmed();
    filter.openOnly = m_pOpenOnly->isChecked();
    if (const QVariant severity = m_pSeverity->currentData(); severity.isValid())
        filter.severity = static_cast<Severity>(severity.toInt());
    return filter;
}

// Also the slot for Return in the bar and for a replaced file. The flag keeps a late count of
// earlier open records from changing the filter after a search; the label says "Counting..." until
// countChanged brings the number.
void CHistoryView::OnSearch() {
    m_bFilterTouched = true;
    m_pCount->setText(tr("Counting..."));
    m_pModel->Search(FilterFromBar());
}

// A negative n stands for a failed count, and the model then has the text. The plural form of tr
// takes an int, so a count above INT_MAX goes through QLocale instead.
void CHistoryView::ShowCount(qint64 n) {
    if (n < 0) {
        m_pCount->setText(m_pModel->Error());
        return;
    }
    // %Ln: the number with the locale's grouping (1,000,000 records).
    m_pCount->setText(n <= INT_MAX ? tr("%Ln record(s)", nullptr, static_cast<int>(n))
                                   : tr("%1 records").arg(QLocale().toString(n)));
}

// A running timer is left alone, not restarted, or steady commits would put the recount off for as
// long as they lasted. Commits at 0, 300 and 900 ms lead to one recount at 1000 ms, and the next
// commit after that starts the timer again.
void CHistoryView::OnWritten() {
    // Out of sight, the journal is not read at every commit: it is read again when
    // the view comes up.
    if (!isVisible()) {
        m_bStale = true;
        return;
    }
    // New records go on top only while the newest ones are in sight; further
    // down the rows stay where the operator is reading.
    if (m_pTable->verticalScrollBar()->value() == 0)
        m_pModel->Refresh();
    // The count follows at most once a second during a flood.
    if (!m_CountTimer.isActive())
        m_CountTimer.start();
}

// Catches up once for all commits that came while the view was hidden. Unlike OnWritten it
// refreshes wherever the table is scrolled to, and recounts without waiting for the timer.
void CHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_bStale)
        return;
    m_bStale = false;
    m_pModel->Refresh();
    m_pModel->Recount();
}

std::vector<std::int64_t> CHistoryView::SelectedIds() const {
    std::vector<std::int64_t> ids;
    for (const QModelIndex& index : m_pTable->selectionModel()->selectedRows())
        ids.push_back(m_pModel->RecordId(index.row()));
    // Drops rows for which the model gives -1 in place of an id, so callers get ids of records
    // only: 5, -1, 7 becomes 5, 7.
    ids.erase(std::remove(ids.begin(), ids.end(), -1), ids.end());
    return ids;
}

// With nothing selected it does nothing. A handler given by SetAcknowledger replaces the journal's
// own call, and no time is passed to it.
void CHistoryView::OnAcknowledge() {
    const std::vector<std::int64_t> ids = SelectedIds();
    if (ids.empty())
        return;
    if (m_Acknowledge)
        m_Acknowledge(ids);
    else
        m_Journal.AcknowledgeIds(ids, QDateTime::currentMSecsSinceEpoch());
}

void CHistoryView::OnExport() {
    const QString path = m_ChooseExportPath
                             ? m_ChooseExportPath()
                             : QFileDialog::getSaveFileName(this, tr("Export History"),
                                                            QStringLiteral("kalvaro-history.csv"),
                                                            tr("CSV files (*.csv)"));
    // Cancelling ends here, without the exported signal.
    if (path.isEmpty())
        return;
    QString error;
    // The filter is the model's, not the bar's: text typed but not yet searched for does not
    // affect the file. Without a table from SetSeverities a default CSeverityTable is used.
    const bool ok = ExportJournalCsv(m_Journal.Path(), path, m_pModel->Filter(), &error,
                                     m_pSeverities ? *m_pSeverities : CSeverityTable());
    // The error takes the place of the count in the label until the next count or search replaces
    // it.
    if (!ok)
        m_pCount->setText(error);
    emit exported(ok, error);
}

void CHistoryView::OnShiftReport() {
    // The report gets the journal's path and the severities but not the filter. Its message goes
    // to the count label whether it succeeded or not, as the callback ignores the flag.
    AskForShiftReport(this, m_Journal.Path(), m_pSeverities ? *m_pSeverities : CSeverityTable(),
                      [this](bool, const QString& message) { m_pCount->setText(message); });
}
