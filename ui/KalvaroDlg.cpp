#include "ui/KalvaroDlg.h"

#include "app/AppLog.h"
#include "app/AppSetupDlg.h"
#include "app/DialogUnits.h"
#include "app/MessageBox.h"
#include "intake/DvrHealth.h"
#include "intake/DvrHealthMonitor.h"
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "popup/DesktopNotifier.h"
#include "popup/EventSound.h"
#include "popup/PopupManager.h"
#include "receiver/Receiver.h"
#include "res/Resources.h"
#include "ui/AboutDlg.h"
#include "ui/AlarmSound.h"
#include "ui/CachedTextDelegate.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/MainLayout.h"
#include "ui/QuietScrollBar.h"
#include "ui/SteadyTabWidget.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>

namespace {

constexpr int kEventColumnWidths[kEventColumnCount] = {50, 100, 150, 200, 120, 50, 100,
                                                       0,  100, 140, 70,  120, 60};
constexpr int kConnectColumnWidths[kConnectColumnCount] = {0,   50, 120, 50, 100, 100,
                                                           100, 80, 160, 70, 100, 140};

QTableView* MakeReportView(QWidget* parent, QAbstractItemModel* model, const int* widths,
                           int columns) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Normal));
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection); // Ctrl and Shift pick more rows
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false); // Tab leaves the list for the next control
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setItemDelegate(new CCachedTextDelegate(view)); // their texts repeat
    view->setVerticalScrollBar(new CQuietScrollBar(Qt::Vertical, view));
    // The scroll bar moves at every batch of new rows. The default style paints all of it,
    // so what lies beneath (the list's frame, the tabs, the window) need not be painted
    // again; another style may leave parts of it to what is beneath.
    if (view->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        view->verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Rows of one fixed height and no row header keep appending and scrolling
    // flat at a million rows.
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 4);
    QHeaderView* header = view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < columns; ++c) {
        header->resizeSection(c, widths[c]);
        if (widths[c] == 0)
            view->setColumnHidden(c, true); // a hidden section cannot be dragged open
    }
    return view;
}

CDesktopNotifier::Urgency NotifyUrgencyOf(Severity severity) {
    switch (severity) {
    case Severity::Critical:
        return CDesktopNotifier::Urgency::Critical;
    case Severity::Alarm:
        return CDesktopNotifier::Urgency::Normal;
    case Severity::Info:
        break;
    }
    return CDesktopNotifier::Urgency::Low;
}

} // namespace

CKalvaroDlg::CKalvaroDlg(CReceiver& receiver, QWidget* parent)
    : QDialog(parent), m_Receiver(receiver), m_nNextNoticeKey(CDesktopNotifier::kNoticeKeys) {
    setWindowTitle(QStringLiteral("Kalvaro"));
    setWindowIcon(KalvaroIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    // The window's design size in dialog units.
    const CDialogUnits units(font());
    resize(units.X(605), units.Y(449));
    m_pEventModel = new CEventListModel(this);
    // With the journal on disk, the list keeps only the newest rows in memory.
    if (m_Receiver.Journal())
        m_pEventModel->SetRowLimit(m_Receiver.Settings().ListRows());
    m_pConnectModel = new CConnectListModel(this, &m_Receiver.Health());
    m_pPopups = new CPopupManager(
        this, [this](quint64 seq) { return PopupText(seq); }, this);
    m_pHoldTimer = new QTimer(this);
    m_pHoldTimer->setSingleShot(true);
    m_pHoldTimer->setInterval(1000);
    connect(m_pHoldTimer, &QTimer::timeout, this, &CKalvaroDlg::TellOfHeldEvents);
    m_pPopups->SetStripeSource([this](quint64 seq) {
        const int row = m_pEventModel->RowOfSeq(seq);
        return row < 0 ? QColor() : SeverityStripeColor(m_pEventModel->SeverityOfRow(row));
    });
    m_pPopups->SetNameSource(
        [this](quint64 seq) { return m_pEventModel->DvrNameOfRow(m_pEventModel->RowOfSeq(seq)); });
    m_pSound = new CAlarmSound(m_Receiver, this);
    ConnectReceiver();
}

CKalvaroDlg::~CKalvaroDlg() {
    if (m_pNotifier)
        m_pNotifier->WithdrawAll();
    // Popups and the receiver's signals go with this window; they must not call back into it.
    m_pPopups->disconnect(this);
    m_Receiver.disconnect(this);
    qApp->removeEventFilter(this);
}

void CKalvaroDlg::ConnectReceiver() {
    connect(&m_Receiver, &CReceiver::reportsArrived, this, &CKalvaroDlg::OnReportsArrived);
    connect(&m_Receiver, &CReceiver::acknowledged, this, &CKalvaroDlg::OnAcknowledgedElsewhere);
    connect(&m_Receiver, &CReceiver::notesChanged, this, &CKalvaroDlg::ShowNotes);
    m_pEventModel->SetSeverityTable(m_Receiver.Severities());
    connect(&m_Receiver, &CReceiver::severitiesChanged, m_pEventModel,
            [this] { m_pEventModel->SetSeverityTable(m_Receiver.Severities()); });
    connect(&m_Receiver, &CReceiver::dvrSilent, this, &CKalvaroDlg::OnDvrSilent);
    connect(&m_Receiver, &CReceiver::eventLaunchHeld, m_pEventModel,
            &CEventListModel::MarkLaunchHeld);
    connect(&m_Receiver, &CReceiver::openAlarmsChanged, this, &CKalvaroDlg::OnOpenAlarmsChanged);
    // Connections: the connection list counts them and shows the health of each DVR.
    m_pConnectModel->FollowReceiver(m_Receiver);
    m_pEventModel->SetDvrNames(m_Receiver.DvrNames());
    connect(&m_Receiver, &CReceiver::dvrNamesChanged, m_pEventModel,
            [this] { m_pEventModel->SetDvrNames(m_Receiver.DvrNames()); });
    connect(m_pPopups, &CPopupManager::clicked, this, &CKalvaroDlg::OnPopupClick);
}

// A span of new reports: the list takes them first (a row gives its popup the text), then
// the popups or notifications show.
void CKalvaroDlg::OnReportsArrived(ReportSpan reports) {
    m_pEventModel->AppendReports(reports);
    TellOfEvents(reports);
}

// The notifier is made as soon as the notify setting asks for it (at the start, after the
// setting dialog, at an event): the notification server's first answer takes a moment.
void CKalvaroDlg::MakeNotifierIfAsked() {
    if (m_pNotifier || !m_Receiver.WantsDesktopNotifications())
        return;
    m_pNotifier = new CDesktopNotifier(this);
    connect(m_pNotifier, &CDesktopNotifier::clicked, this, [this](quint64 seq) {
        RestoreFromTray();
        OnPopupClick(seq);
    });
    connect(m_pNotifier, &CDesktopNotifier::notifyFailed, m_pPopups, &CPopupManager::ShowPopup);
    connect(m_pNotifier, &CDesktopNotifier::availabilityChanged, this,
            &CKalvaroDlg::TellOfHeldEvents);
}

// The popup, the desktop notification or both, as the receiver's policy says, and the sound.
void CKalvaroDlg::TellOfEvents(ReportSpan reports) {
    if (reports.empty())
        return;
    MakeNotifierIfAsked();
    if (m_pNotifier && !m_pNotifier->IsChecked() && m_Receiver.WantsDesktopNotifications()) {
        // Whether there is a server is not known yet: the events wait for its answer.
        for (const ReceivedReport& report : reports)
            m_HeldForNotifier.push_back(report.seq);
        if (!m_pHoldTimer->isActive())
            m_pHoldTimer->start();
    } else {
        ShowNotices(reports.size(), [&reports](std::size_t i) { return reports[i].seq; });
    }

    Severity highest = Severity::Info;
    for (const ReceivedReport& report : reports)
        highest = std::max(highest, m_Receiver.Severities().Of(report.report.record.Code()));
    m_pSound->OnAlarms(highest);
}

void CKalvaroDlg::ShowNotices(std::size_t count, const std::function<quint64(std::size_t)>& seqAt) {
    const bool desktopAvailable =
        m_pNotifier && m_Receiver.WantsDesktopNotifications() && m_pNotifier->IsAvailable();
    const NotifyPlan plan = m_Receiver.PlanNotifications(count, desktopAvailable);
    for (std::size_t i = 0; i < plan.desktopCount; ++i) {
        const int row = m_pEventModel->RowOfSeq(seqAt(i));
        if (row < 0)
            continue; // left the list while it waited
        m_pNotifier->Notify(
            seqAt(i), m_pEventModel->CellText(row, kColAddress),
            m_pEventModel->CellText(row, kColEventName), m_Receiver.EventRef(seqAt(i)),
            NotifyUrgencyOf(m_pEventModel->SeverityOfRow(row)), m_pEventModel->DvrNameOfRow(row));
    }
    if (plan.popups) {
        for (std::size_t i = 0; i < count; ++i)
            m_pPopups->ShowPopup(seqAt(i));
    }
}

// The server has answered (or has not within the hold): the events that waited for it are
// told of as it allows. Those acknowledged meanwhile have left the queue.
void CKalvaroDlg::TellOfHeldEvents() {
    m_pHoldTimer->stop();
    if (m_HeldForNotifier.empty())
        return;
    std::vector<quint64> held;
    held.swap(m_HeldForNotifier);
    ShowNotices(held.size(), [&held](std::size_t i) { return held[i]; });
}

// One line at the bottom of the window for what does not work (the journal, the broker).
void CKalvaroDlg::ShowNotes() {
    if (!m_pNoteLine)
        return;
    QStringList lines;
    if (const QString alarms = OpenAlarmsNote(); !alarms.isEmpty())
        lines << alarms;
    const QMap<QString, QString>& notes = m_Receiver.Notes();
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        lines << QStringLiteral("%1: %2").arg(it.key(), it.value());
    m_pNoteLine->setText(lines.join(QStringLiteral("; ")));
    m_pNoteLine->setToolTip(lines.join(QLatin1Char('\n')));
    m_pNoteLine->setVisible(!lines.isEmpty());
    // Events the journal lost and DVRs that fell silent stay in the note until the operator
    // has seen them: a click on the note, or the menu entries, acknowledge them.
    const bool loss = m_Receiver.UnacknowledgedJournalLoss() > 0;
    const bool silent = !m_Receiver.OpenAlarms().Silences().empty();
    m_pNoteLine->setCursor(loss || silent ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_pAckLossAction)
        m_pAckLossAction->setEnabled(loss);
    if (m_pAckSilenceAction)
        m_pAckSilenceAction->setEnabled(silent);
}

// "Open alarms: 17 (14 from earlier runs)", and the DVRs that fell silent.
QString CKalvaroDlg::OpenAlarmsNote() const {
    const qint64 open = m_Receiver.OpenAlarmCount();
    if (open == 0)
        return {};
    const qint64 earlier = m_Receiver.EarlierOpenCount();
    QString note = earlier > 0 ? tr("Open alarms: %1 (%2 from earlier runs)").arg(open).arg(earlier)
                               : tr("Open alarms: %1").arg(open);
    const std::vector<OpenSilence>& silences = m_Receiver.OpenAlarms().Silences();
    if (silences.size() == 1)
        note += QStringLiteral(". ") +
                tr("DVR(%1) is silent since %2 (click to acknowledge).")
                    .arg(QHostAddress(silences.front().peer).toString(),
                         QString::fromStdString(LocalTimeText(silences.front().lastReportMs)));
    else if (!silences.empty())
        note += QStringLiteral(". ") +
                tr("%1 DVRs are silent (click to acknowledge).").arg(silences.size());
    return note;
}

QString CKalvaroDlg::PopupText(quint64 seq) const {
    const int row = m_pEventModel->RowOfSeq(seq);
    if (row < 0)
        return {};
    return tr("DVR(%1) in the Event(%2) occurred.")
        .arg(m_pEventModel->CellText(row, kColAddress),
             m_pEventModel->CellText(row, kColEventName));
}

void CKalvaroDlg::OnPopupClick(quint64 seq) {
    const int row = m_pEventModel->RowOfSeq(seq);
    if (row < 0)
        return;
    // The operator has seen the event: its popup's click acknowledges it.
    AcknowledgeRows({row});
    m_Receiver.OpenFromPopup(m_pEventModel->TargetOfRow(row), m_pEventModel->CodeOfRow(row));
}

std::vector<int> CKalvaroDlg::SelectedEventRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_pEventList->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty() && m_pEventList->currentIndex().isValid())
        rows.push_back(m_pEventList->currentIndex().row());
    return rows;
}

void CKalvaroDlg::OnAcknowledge() {
    AcknowledgeRows(SelectedEventRows());
}

void CKalvaroDlg::OnAcknowledgeWithNote() {
    const int tab = m_pTab->currentIndex();
    if (tab != 0 && !(m_pHistory && tab == 2))
        return;
    m_bAckNoteForHistory = tab == 2;
    m_pAckNote->clear();
    m_pAckNote->show();
    m_pAckNote->raise();
    m_pAckNote->setFocus();
}

void CKalvaroDlg::CloseAckNote() {
    if (!m_pAckNote->isVisible())
        return;
    const bool focused = m_pAckNote->hasFocus();
    m_pAckNote->hide();
    m_pAckNote->clear();
    if (focused) {
        if (m_bAckNoteForHistory && m_pHistory)
            m_pHistory->Table().setFocus();
        else
            m_pEventList->setFocus();
    }
}

void CKalvaroDlg::AcknowledgeWithNote(const QString& note) {
    const bool forHistory = m_bAckNoteForHistory && m_pHistory;
    CloseAckNote();
    if (!forHistory) {
        AcknowledgeRows(SelectedEventRows(), note);
        return;
    }
    const std::vector<std::int64_t> ids = m_pHistory->SelectedIds();
    m_Receiver.AcknowledgeIds(std::vector<qint64>(ids.begin(), ids.end()),
                              QDateTime::currentMSecsSinceEpoch(), note);
}

void CKalvaroDlg::OnAcknowledgeAll() {
    // What the operator is asked about: what has come so far. Events that come while the
    // question is open stay open.
    const int stored = m_pEventModel->StoredRowCount();
    const quint64 lastSeq = stored > 0 ? m_pEventModel->SeqOfRow(stored - 1) : 0;
    const quint64 open = m_pEventModel->UnacknowledgedCount();
    const qint64 earlier =
        m_Receiver.Journal() ? m_Receiver.Journal()->OpenCountOfEarlierRuns() : 0;
    QWidget* parent = isVisible() ? this : nullptr;
    if (open == 0 && earlier == 0) {
        CMessageBox::Show(parent, CMessageBox::Icon::Information,
                          tr("Every event is acknowledged."));
        return;
    }
    const QString question =
        earlier > 0 ? tr("Acknowledge all open events (%1 of this run, %2 of earlier runs)?")
                          .arg(open)
                          .arg(earlier)
                    : tr("Acknowledge all open events (%1)?").arg(open);
    if (!CMessageBox::Ask(parent, question))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_pEventModel->AcknowledgeUpTo(lastSeq, now);
    m_Receiver.AcknowledgeOpen(lastSeq, now);
    m_pPopups->WithdrawUpTo(lastSeq);
    if (m_pNotifier)
        m_pNotifier->WithdrawUpTo(lastSeq);
    std::erase_if(m_HeldForNotifier, [lastSeq](quint64 seq) { return seq <= lastSeq; });
    ShowUnacknowledgedCount();
}

void CKalvaroDlg::AcknowledgeRows(const std::vector<int>& rows, const QString& note) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<quint64> seqs = m_pEventModel->Acknowledge(rows, now);
    if (seqs.empty())
        return;
    m_Receiver.Acknowledge(seqs, now, note);
    WithdrawNotices(std::move(seqs));
    ShowUnacknowledgedCount();
}

// Acknowledged in the journal (History, or the list's own acknowledgement written): rows of
// this run follow in the event list, and what still tells of them goes.
void CKalvaroDlg::OnAcknowledgedElsewhere(const std::vector<quint64>& seqs, qint64 timeMs) {
    std::vector<int> rows;
    for (const quint64 seq : seqs) {
        const int row = m_pEventModel->RowOfSeq(seq);
        if (row >= 0)
            rows.push_back(row);
    }
    const bool changed = !m_pEventModel->Acknowledge(rows, timeMs).empty();
    WithdrawNotices(seqs);
    if (changed)
        ShowUnacknowledgedCount();
}

// Handled events: their popups, notifications and held notices go.
void CKalvaroDlg::WithdrawNotices(std::vector<quint64> seqs) {
    if (!std::is_sorted(seqs.begin(), seqs.end()))
        std::sort(seqs.begin(), seqs.end());
    m_pPopups->Withdraw(seqs);
    if (m_pNotifier)
        m_pNotifier->Withdraw(seqs);
    std::erase_if(m_HeldForNotifier, [&seqs](quint64 seq) {
        return std::binary_search(seqs.begin(), seqs.end(), seq);
    });
}

// The list's tab counts this run's events not acknowledged; the tray's tip and the note line
// every open alarm, those of earlier runs and silent DVRs included.
void CKalvaroDlg::ShowUnacknowledgedCount() {
    const quint64 listed = m_pEventModel->UnacknowledgedCount();
    const QString list = tr("DVR Event List");
    m_pTab->Retitle(0, listed ? tr("%1 (%2)").arg(list).arg(listed) : list);
    const qint64 open = m_Receiver.OpenAlarmCount();
    const qint64 earlier = m_Receiver.EarlierOpenCount();
    if (m_pTrayIcon)
        m_pTrayIcon->SetTip(
            open == 0 ? QStringLiteral("Kalvaro")
            : earlier > 0
                ? tr("Kalvaro - %1 unacknowledged (%2 from earlier runs)").arg(open).arg(earlier)
                : tr("Kalvaro - %1 unacknowledged").arg(open));
    ShowNotes();
}

void CKalvaroDlg::OnOpenAlarmsChanged() {
    m_pSound->OnOpenChanged();
    if (m_Receiver.OpenAlarms().Silences().empty())
        WithdrawSilenceNotices();
    if (m_pTab)
        ShowUnacknowledgedCount();
}

void CKalvaroDlg::AcknowledgeSilences() {
    m_Receiver.AcknowledgeSilences(QDateTime::currentMSecsSinceEpoch());
}

void CKalvaroDlg::WithdrawSilenceNotices() {
    if (m_pNotifier)
        for (const quint64 key : m_SilenceNotices)
            m_pNotifier->Withdraw(key);
    m_SilenceNotices.clear();
}

// A silent DVR is told of as a critical event is: a popup or a desktop notification (as the
// notify setting says) and the critical sound, until the operator acknowledges it.
void CKalvaroDlg::OnDvrSilent(const QHostAddress& address, qint64 lastReportMs) {
    const QString text =
        tr("DVR(%1) has sent nothing since %2.")
            .arg(address.toString(), QString::fromStdString(LocalTimeText(lastReportMs)));
    const bool desktop =
        m_pNotifier && m_Receiver.WantsDesktopNotifications() && m_pNotifier->IsAvailable();
    if (desktop) {
        const quint64 key = m_nNextNoticeKey++;
        m_pNotifier->NotifyNotice(key, text);
        m_SilenceNotices.push_back(key);
    }
    if (!desktop || m_Receiver.Settings().Notify() == NotifyMode::Both)
        m_pPopups->ShowNotice(text);
    m_pSound->OnAlarms(Severity::Critical);
}

void CKalvaroDlg::OnRun() {
    const QModelIndex mark = m_pEventList->currentIndex();
    if (mark.isValid())
        m_Receiver.Run(m_pEventModel->TargetOfRow(mark.row()));
}

int CKalvaroDlg::DoModal() {
    if (!OnInitDialog())
        return -1;
    // Not QDialog::exec(): its loop ends as soon as the dialog is hidden, and
    // this window goes on running while it is hidden in the tray. The run ends
    // when the dialog ends (Close, the close box, Exit).
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    if (m_bStartMinimized)
        HideToTray();
    else
        show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

bool CKalvaroDlg::OnInitDialog() {
    CreateMenus();
    InitTabsAndLists();
    LayoutControls();
    qApp->installEventFilter(this);
    // Before the first DVR can connect: the notification server has answered by the first
    // event, which is then notified like the others.
    MakeNotifierIfAsked();
    CReceiver::StartProblems problems;
    // What the receiver runs with but should be known (an allow entry it cannot read) stands
    // in the note line: a box would hold up the start until someone answers it.
    const bool started = m_Receiver.Start(&problems);
    if (!started) {
        if (!problems.error.isEmpty())
            CMessageBox::Show(this, CMessageBox::Icon::Error, problems.error);
        CMessageBox::Show(this, CMessageBox::Icon::Error,
                          tr("Kalvaro can not run from the Server. Please try again."));
        return false;
    }
    if (m_Receiver.IsFollowing())
        setWindowTitle(tr("Kalvaro - Follow:%1:%2")
                           .arg(m_Receiver.FollowedHost())
                           .arg(m_Receiver.FollowedPort()));
    else
        setWindowTitle(tr("Kalvaro - Port:%1").arg(m_Receiver.ListeningPort()));
    m_pRunButton->setFocus();
    return true;
}

void CKalvaroDlg::CreateMenus() {
    m_pMenuBar = new QMenuBar(this);
    QMenu* file = m_pMenuBar->addMenu(tr("File(&F)"));
    file->addAction(tr("Tray Icon"), this, &CKalvaroDlg::HideToTray);
    file->addAction(tr("Setting"), this, &CKalvaroDlg::OnSetting);
    file->addAction(tr("Dismiss Popups"), m_pPopups, &CPopupManager::DismissAll);
    file->addAction(tr("Acknowledge All"), this, &CKalvaroDlg::OnAcknowledgeAll);
    m_pAckLossAction = file->addAction(tr("Acknowledge Journal Loss"), &m_Receiver,
                                       &CReceiver::AcknowledgeJournalLoss);
    m_pAckLossAction->setEnabled(false);
    m_pAckSilenceAction =
        file->addAction(tr("Acknowledge Silent DVRs"), this, &CKalvaroDlg::AcknowledgeSilences);
    m_pAckSilenceAction->setEnabled(false);
    file->addSeparator();
    file->addAction(tr("Exit"), this, &CKalvaroDlg::OnExit);
    QMenu* about = m_pMenuBar->addMenu(tr("About(&A)"));
    about->addAction(tr("About Kalvaro"), this, &CKalvaroDlg::OnAbout);
    m_pTrayIcon = new CTrayIcon(file, this);
    connect(m_pTrayIcon, &CTrayIcon::doubleClicked, this, &CKalvaroDlg::RestoreFromTray);
}

void CKalvaroDlg::InitTabsAndLists() {
    m_pTab = new CSteadyTabWidget(this);
    m_pTab->addTab(new QWidget, tr("DVR Event List"));
    m_pTab->addTab(new QWidget, tr("DVR Connect List"));

    m_pEventList = MakeReportView(this, m_pEventModel, kEventColumnWidths, kEventColumnCount);
    m_pConnectList =
        MakeReportView(this, m_pConnectModel, kConnectColumnWidths, kConnectColumnCount);
    m_pTab->setObjectName(QStringLiteral("tabs"));
    m_pEventList->setObjectName(QStringLiteral("eventList"));
    m_pConnectList->setObjectName(QStringLiteral("connectList"));
    m_pEventList->setAccessibleName(tr("DVR Event List"));
    m_pConnectList->setAccessibleName(tr("DVR Connect List"));
    m_pConnectList->hide();
    // A DVR's name is edited in place: F2 (see eventFilter) or a double click anywhere on its
    // row, or the row's context menu.
    connect(m_pConnectList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { EditDvrName(index.row()); });
    auto* renameAction = new QAction(tr("Edit Name"), m_pConnectList);
    connect(renameAction, &QAction::triggered, this,
            [this] { EditDvrName(m_pConnectList->currentIndex().row()); });
    m_pConnectList->addAction(renameAction);
    m_pConnectList->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_pAckButton = new QPushButton(tr("Acknowledge"), this);
    m_pAckButton->setObjectName(QStringLiteral("ackButton"));
    m_pAckButton->setAutoDefault(false);
    connect(m_pAckButton, &QPushButton::clicked, this, &CKalvaroDlg::OnAcknowledge);
    // The same from the keyboard and the list's context menu.
    auto* ackAction = new QAction(tr("Acknowledge"), m_pEventList);
    ackAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    ackAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(ackAction, &QAction::triggered, this, &CKalvaroDlg::OnAcknowledge);
    m_pEventList->addAction(ackAction);
    auto* ackNoteAction = new QAction(tr("Acknowledge with Note..."), m_pEventList);
    ackNoteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    ackNoteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(ackNoteAction, &QAction::triggered, this, &CKalvaroDlg::OnAcknowledgeWithNote);
    m_pEventList->addAction(ackNoteAction);
    m_pEventList->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_pAckNote = new QLineEdit(this);
    m_pAckNote->setObjectName(QStringLiteral("ackNote"));
    m_pAckNote->setPlaceholderText(
        tr("Note for the acknowledgement (Return acknowledges, Escape cancels)"));
    m_pAckNote->setAccessibleName(tr("Note for the acknowledgement"));
    m_pAckNote->hide();

    m_pNoteLine = new QLabel(this);
    m_pNoteLine->setObjectName(QStringLiteral("noteLine"));
    m_pNoteLine->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_pNoteLine->hide();
    ShowNotes(); // what went wrong before the window was made
    if (CJournal* journal = m_Receiver.Journal()) {
        m_pHistory = new CHistoryView(*journal, this);
        m_pHistory->setObjectName(QStringLiteral("history"));
        m_pHistory->SetSeverityTable(m_Receiver.Severities());
        connect(&m_Receiver, &CReceiver::severitiesChanged, m_pHistory,
                [this] { m_pHistory->SetSeverityTable(m_Receiver.Severities()); });
        m_pHistory->SetSeverities(&m_Receiver.Severities());
        m_pHistory->hide();
        // History's acknowledgements are the operator's like the list's.
        m_pHistory->SetAcknowledger([this](const std::vector<std::int64_t>& ids) {
            m_Receiver.AcknowledgeIds(std::vector<qint64>(ids.begin(), ids.end()),
                                      QDateTime::currentMSecsSinceEpoch());
        });
        auto* historyNote = new QAction(tr("Acknowledge with Note..."), m_pHistory);
        historyNote->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
        historyNote->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(historyNote, &QAction::triggered, this, &CKalvaroDlg::OnAcknowledgeWithNote);
        m_pHistory->addAction(historyNote);
        m_pTab->addTab(new QWidget, tr("History"));
    }

    m_pRunButton = new QPushButton(tr("Run"), this);
    m_pCloseButton = new QPushButton(tr("Close"), this);
    m_pRunButton->setObjectName(QStringLiteral("runButton"));
    m_pCloseButton->setObjectName(QStringLiteral("closeButton"));
    // Enter never presses a button of this window; the space bar still does.
    m_pRunButton->setAutoDefault(false);
    m_pCloseButton->setAutoDefault(false);
    connect(m_pRunButton, &QPushButton::clicked, this, &CKalvaroDlg::OnRun);
    connect(m_pCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pTab, &QTabWidget::currentChanged, this, &CKalvaroDlg::OnTabSelChange);

    // The newest row is brought into view and carries the selection mark
    // (the current row, which "Run" uses) without being selected.
    // The count in the tab's title and the tray's tip, once a second at most: a count of
    // more digits lays the tabs out again and repaints the tab widget, too much for every row.
    m_pCountTimer = new QTimer(this);
    m_pCountTimer->setSingleShot(true);
    m_pCountTimer->setInterval(1000);
    connect(m_pCountTimer, &QTimer::timeout, this, &CKalvaroDlg::ShowUnacknowledgedCount);
    connect(m_pEventModel, &CEventListModel::rowsAnnounced, this, [this](int lastRow) {
        const QModelIndex newest = m_pEventModel->index(lastRow, 0);
        m_pEventList->scrollTo(newest, QAbstractItemView::EnsureVisible);
        m_pEventList->selectionModel()->setCurrentIndex(newest, QItemSelectionModel::NoUpdate);
        if (!m_pCountTimer->isActive())
            m_pCountTimer->start();
    });
    // Tab goes Run, Close, then the list on show; the tab strip is no stop of its own.
    m_pTab->setFocusPolicy(Qt::NoFocus);
    m_pTab->tabBar()->setFocusPolicy(Qt::NoFocus);
    setTabOrder(m_pRunButton, m_pCloseButton);
    setTabOrder(m_pCloseButton, m_pEventList);
    setTabOrder(m_pEventList, m_pConnectList);
    setTabOrder(m_pConnectList, m_pAckButton);
    if (m_pHistory)
        setTabOrder(m_pAckButton, m_pHistory);
}

void CKalvaroDlg::EditDvrName(int row) {
    const QModelIndex name = m_pConnectModel->index(row, kConnColName);
    if (m_pConnectModel->flags(name) & Qt::ItemIsEditable) {
        m_pConnectList->setCurrentIndex(name);
        m_pConnectList->edit(name);
    }
}

void CKalvaroDlg::LayoutControls() {
    if (!m_pTab)
        return;
    const int top = m_pMenuBar ? m_pMenuBar->sizeHint().height() : 0;
    if (m_pMenuBar)
        m_pMenuBar->setGeometry(0, 0, width(), top);
    const MainLayout l = ComputeMainLayout(width(), height() - top);
    auto place = [top](QWidget* w, const ControlRect& r) {
        w->setGeometry(r.x, r.y + top, r.width, r.height);
    };
    place(m_pTab, l.tab);
    place(m_pEventList, l.eventList);
    place(m_pConnectList, l.connectList);
    place(m_pRunButton, l.run);
    place(m_pCloseButton, l.close);
    // Beside the window's own controls: Acknowledge left of Run, the journal's note at the
    // bottom left, History where the lists are.
    place(m_pAckButton, {l.run.x - 105, l.run.y, 100, l.run.height});
    place(m_pNoteLine, {10, l.run.y, std::max(0, l.run.x - 125), l.run.height});
    place(m_pAckNote, {10, l.run.y, std::max(0, l.run.x - 125), l.run.height});
    if (m_pHistory)
        place(m_pHistory, l.eventList);
}

void CKalvaroDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CKalvaroDlg::OnTabSelChange(int index) {
    m_pEventList->setVisible(index == 0);
    m_pConnectList->setVisible(index == 1);
    m_pAckButton->setVisible(index == 0);
    CloseAckNote();
    if (m_pHistory)
        m_pHistory->setVisible(index == 2);
}
void CKalvaroDlg::HideToTray() {
    if (m_pTrayIcon && m_pTrayIcon->isAvailable()) {
        m_pTrayIcon->show();
        hide();
    } else {
        // Without a notification area a hidden window could not be brought back.
        showMinimized();
    }
}

void CKalvaroDlg::RestoreFromTray() {
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    show();
    raise();
    activateWindow();
}

void CKalvaroDlg::OnSetting() {
    CAppSetupDlg dlg(isVisible() ? this : nullptr, m_Receiver.Settings().Path());
    dlg.exec();
    MakeNotifierIfAsked(); // the notify setting may ask for desktop notifications now
}

void CKalvaroDlg::OnAbout() {
    CAboutDlg dlg(isVisible() ? this : nullptr);
    dlg.exec();
}

void CKalvaroDlg::OnExit() {
    if (ConfirmEnd())
        done(0);
}

void CKalvaroDlg::reject() {
    if (ConfirmEnd())
        QDialog::reject();
}

// One question for one exit: the journal's loss and the open alarms are asked together.
bool CKalvaroDlg::ConfirmEnd() {
    const quint64 unwritten = m_Receiver.UnwrittenCount();
    const qint64 open = m_Receiver.OpenAlarmCount();
    if (unwritten == 0 && open == 0)
        return true;
    QString question;
    if (unwritten == 0)
        question = tr("%1 alarms are not acknowledged. Exit anyway?").arg(open);
    else if (open == 0)
        question = tr("%1 events are not yet written to the journal, which cannot be "
                      "written now; they are lost if Kalvaro ends. Exit anyway?")
                       .arg(unwritten);
    else
        question = tr("%1 events are not yet written to the journal, which cannot be "
                      "written now; they are lost if Kalvaro ends. %2 alarms are not "
                      "acknowledged. Exit anyway?")
                       .arg(unwritten)
                       .arg(open);
    return CMessageBox::Ask(isVisible() ? this : nullptr, question);
}

bool CKalvaroDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pNoteLine && event->type() == QEvent::MouseButtonRelease &&
        (m_Receiver.UnacknowledgedJournalLoss() > 0 ||
         !m_Receiver.OpenAlarms().Silences().empty())) {
        m_Receiver.AcknowledgeJournalLoss();
        AcknowledgeSilences();
        return true;
    }
    // The note field takes Return and Escape for itself.
    if (watched == m_pAckNote && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            AcknowledgeWithNote(m_pAckNote->text());
            return true;
        }
        if (key == Qt::Key_Escape) {
            CloseAckNote();
            return true;
        }
    }
    // Keys of this window and its controls, while no other modal box runs.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this &&
        (!QApplication::activeModalWidget() || QApplication::activeModalWidget() == this)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // In the editor of a name (a child of the list's viewport) Return takes the name and
        // Escape leaves it as it was.
        if (m_pConnectList &&
            m_pConnectList->viewport()->isAncestorOf(static_cast<QWidget*>(watched)))
            return QDialog::eventFilter(watched, event);
        if (key == Qt::Key_F2 && watched == m_pConnectList &&
            m_pConnectList->currentIndex().isValid()) {
            EditDvrName(m_pConnectList->currentIndex().row());
            return true;
        }
        if (key == Qt::Key_Escape) {
            HideToTray();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return never presses a button of this window; in History's filter bar it searches.
            if (m_pHistory && m_pHistory->IsFilterField(watched))
                m_pHistory->OnSearch();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
