#include "ui/KalvaroDlg.h"

#include "app/AppSetupDlg.h"
#include "intake/PortText.h"
#include "intake/ServerSock.h"
#include "launch/CommandLine.h"
#include "launch/ProcessStarter.h"
#include "res/Resources.h"
#include "ui/AboutDlg.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/MainLayout.h"
#include "ui/MessageBox.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

namespace {

constexpr int kEventColumnWidths[kEventColumnCount] = {50, 100, 150, 200, 120, 50, 100, 0, 100};
constexpr int kConnectColumnWidths[kConnectColumnCount] = {0, 50, 120, 50, 100, 100, 100};

// Popup values of the intake: size, stay and step periods, text rectangle.
constexpr int kPopupWidth = 220;
constexpr int kPopupHeight = 150;
constexpr unsigned kPopupStayMs = 4000;
constexpr unsigned kPopupStepMs = 10;
const QRect kPopupTextRect(QPoint(5, 50), QPoint(215, 100));
constexpr int kListenBacklog = 1024;
// Bytes read from the DVRs in one turn of the event loop (about 4,000 reports).
constexpr qint64 kReadBudgetPerTurn = 512 * 1024;
constexpr qint64 kSocketBufferBytes = 64 * 1024;

QTableView* MakeReportView(QWidget* parent, QAbstractItemModel* model, const int* widths,
                           int columns) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Normal));
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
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

} // namespace

CKalvaroDlg::CKalvaroDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kalvaro"));
    setWindowIcon(KalvaroIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    resize(900, 700);
    m_pEventModel = new CEventListModel(this);
    m_pConnectModel = new CConnectListModel(this);
    m_TurnTimer.setSingleShot(true);
    m_TurnTimer.setInterval(0);
    connect(&m_TurnTimer, &QTimer::timeout, this, &CKalvaroDlg::OnNextTurn);
}

CKalvaroDlg::~CKalvaroDlg() {
    // Popups go with this window; their going must not call back into it.
    for (CPopupMsgWnd* popup : findChildren<CPopupMsgWnd*>())
        popup->disconnect(this);
    DeleteSockets();
    qApp->removeEventFilter(this);
}

int CKalvaroDlg::DoModal() {
    if (!OnInitDialog())
        return -1;
    return exec();
}

bool CKalvaroDlg::OnInitDialog() {
    m_IniFile.SetPath(CurrentDirectorySettingsPath());
    CreateMenus();
    InitTabsAndLists();
    LayoutControls();
    qApp->installEventFilter(this);
    if (!StartServer()) {
        CMessageBox::Show(this, CMessageBox::Icon::Error,
                          QStringLiteral("Kalvaro can not run from the Server. Please try again."));
        return false;
    }
    return true;
}

void CKalvaroDlg::CreateMenus() {
    m_MenuBar = new QMenuBar(this);
    QMenu* file = m_MenuBar->addMenu(QStringLiteral("File(&F)"));
    file->addAction(QStringLiteral("Tray Icon"), this, &CKalvaroDlg::HideToTray);
    file->addAction(QStringLiteral("Setting"), this, &CKalvaroDlg::OnSetting);
    file->addSeparator();
    file->addAction(QStringLiteral("Exit"), this, &CKalvaroDlg::OnExit);
    QMenu* about = m_MenuBar->addMenu(QStringLiteral("About(&A)"));
    about->addAction(QStringLiteral("About Kalvaro"), this, &CKalvaroDlg::OnAbout);
    m_pTrayIcon = new CTrayIcon(file, this);
    connect(m_pTrayIcon, &CTrayIcon::doubleClicked, this, &CKalvaroDlg::RestoreFromTray);
}

void CKalvaroDlg::InitTabsAndLists() {
    m_Tab = new QTabWidget(this);
    m_Tab->addTab(new QWidget, QStringLiteral("DVR Event List"));
    m_Tab->addTab(new QWidget, QStringLiteral("DVR Connect List"));

    m_EventList = MakeReportView(this, m_pEventModel, kEventColumnWidths, kEventColumnCount);
    m_ConnectList =
        MakeReportView(this, m_pConnectModel, kConnectColumnWidths, kConnectColumnCount);
    m_EventList->setAccessibleName(QStringLiteral("DVR Event List"));
    m_ConnectList->setAccessibleName(QStringLiteral("DVR Connect List"));
    m_ConnectList->hide();

    m_RunButton = new QPushButton(QStringLiteral("Run"), this);
    m_CloseButton = new QPushButton(QStringLiteral("Close"), this);
    // Enter never presses a button of this window; the space bar still does.
    m_RunButton->setAutoDefault(false);
    m_CloseButton->setAutoDefault(false);
    connect(m_RunButton, &QPushButton::clicked, this, &CKalvaroDlg::OnRun);
    connect(m_CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_Tab, &QTabWidget::currentChanged, this, &CKalvaroDlg::OnTabSelChange);

    // The newest row is brought into view and carries the selection mark
    // (the current row, which "Run" uses) without being selected.
    connect(m_pEventModel, &CEventListModel::rowsAnnounced, this, [this](int lastRow) {
        const QModelIndex newest = m_pEventModel->index(lastRow, 0);
        m_EventList->scrollTo(newest, QAbstractItemView::EnsureVisible);
        m_EventList->selectionModel()->setCurrentIndex(newest, QItemSelectionModel::NoUpdate);
    });
    setTabOrder(m_EventList, m_ConnectList);
    setTabOrder(m_ConnectList, m_RunButton);
    setTabOrder(m_RunButton, m_CloseButton);
}

void CKalvaroDlg::LayoutControls() {
    if (!m_Tab)
        return;
    const int top = m_MenuBar ? m_MenuBar->sizeHint().height() : 0;
    if (m_MenuBar)
        m_MenuBar->setGeometry(0, 0, width(), top);
    const MainLayout l = ComputeMainLayout(width(), height() - top);
    auto place = [top](QWidget* w, const ControlRect& r) {
        w->setGeometry(r.x, r.y + top, r.width, r.height);
    };
    place(m_Tab, l.tab);
    place(m_EventList, l.eventList);
    place(m_ConnectList, l.connectList);
    place(m_RunButton, l.run);
    place(m_CloseButton, l.close);
}

void CKalvaroDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CKalvaroDlg::OnTabSelChange(int index) {
    if (index == 0) {
        m_ConnectList->hide();
        m_EventList->show();
    } else if (index == 1) {
        m_EventList->hide();
        m_ConnectList->show();
    }
}

quint16 CKalvaroDlg::ListeningPort() const {
    return m_pServerSock ? m_pServerSock->serverPort() : 0;
}

bool CKalvaroDlg::StartServer() {
    const std::uint16_t port = PortFromText(m_IniFile.ReadValue(kAppSetupSection, "port"));
    if (port == 0)
        return false;
    m_pServerSock = new CServerSock(this);
    m_pServerSock->setMaxPendingConnections(INT_MAX); // pending ones are taken at once
    // A short queue of waiting connections loses the reports of DVRs that call
    // at the same moment: with the queue full, the system completes their
    // handshakes by SYN cookie, drops the last handshake packet, and resets the
    // connection when its reports arrive.
    m_pServerSock->setListenBacklogSize(kListenBacklog);
    if (!m_pServerSock->listen(QHostAddress::AnyIPv4, port))
        return false;
    connect(m_pServerSock, &QTcpServer::newConnection, this, &CKalvaroDlg::OnSocketAccept);
    setWindowTitle(QStringLiteral("Kalvaro - Port:%1").arg(port));
    return true;
}

void CKalvaroDlg::OnSocketAccept() {
    if (!m_pServerSock)
        return;
    while (QTcpSocket* pending = m_pServerSock->nextPendingConnection()) {
        auto* sock = static_cast<CClientSock*>(pending);
        sock->setParent(this);
        sock->EnableKeepAlive();
        // Bytes beyond this wait in the DVR's and the system's buffers.
        sock->setReadBufferSize(kSocketBufferBytes);
        m_ClientSockList.push_back(sock);
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { OnSocketReceive(sock); });
        connect(sock, &QTcpSocket::disconnected, this, [this, sock] { OnSocketClosed(sock); });
        connect(sock, &QTcpSocket::errorOccurred, this, [this, sock] { OnSocketClosed(sock); });
        connect(sock, &CClientSock::partialTimedOut, this, &CKalvaroDlg::OnPartialTimeout);
        m_pConnectModel->CountAccept(sock->peerAddress().toString(), sock->peerPort());
    }
}

void CKalvaroDlg::OnSocketReceive(CClientSock* sock) {
    if (!sock)
        return;
    if (m_nBytesThisTurn >= kReadBudgetPerTurn)
        DeferSocket(sock);
    else
        ReadSocket(sock, false);
}

// Reads what has arrived on sock and handles every report completed by it.
// Within a budget per turn of the event loop, so that DVRs sending at full
// speed never hold up the window: what is left waits, in order, for the next
// turn. Closing and timeouts read everything at once.
void CKalvaroDlg::ReadSocket(CClientSock* sock, bool wholeBuffer) {
    // Every report of one read sees the same settings: nothing can change
    // them between two reports of the same read, and it saves a look at the
    // file per report.
    m_bInRead = true;
    m_AutoRunOfThisRead.reset();
    char buffer[64 * 1024];
    bool partialStarted = false;
    for (;;) {
        qint64 want = sizeof buffer;
        if (!wholeBuffer)
            want = std::min<qint64>(want, kReadBudgetPerTurn - m_nBytesThisTurn);
        if (want <= 0) {
            if (sock->bytesAvailable() > 0)
                DeferSocket(sock);
            break;
        }
        const qint64 n = sock->read(buffer, want);
        if (n <= 0)
            break;
        m_nBytesThisTurn += n;
        const bool wasPartial = sock->Reader().HasPartial();
        bool completed = false;
        sock->Reader().Feed(reinterpret_cast<const std::uint8_t*>(buffer),
                            static_cast<std::size_t>(n), [&](const EventReport& r) {
                                completed = true;
                                HandleReport(r);
                            });
        if (sock->Reader().HasPartial() && (!wasPartial || completed))
            partialStarted = true;
    }
    sock->TrackPartial(partialStarted);
    m_bInRead = false;
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start(); // a new turn, a new budget
}

void CKalvaroDlg::DeferSocket(CClientSock* sock) {
    if (std::find(m_DeferredSocks.begin(), m_DeferredSocks.end(), sock) == m_DeferredSocks.end())
        m_DeferredSocks.push_back(sock);
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start();
}

void CKalvaroDlg::OnNextTurn() {
    m_nBytesThisTurn = 0;
    while (!m_DeferredSocks.empty() && m_nBytesThisTurn < kReadBudgetPerTurn) {
        CClientSock* sock = m_DeferredSocks.front();
        m_DeferredSocks.pop_front();
        if (std::find(m_ClientSockList.begin(), m_ClientSockList.end(), sock) !=
            m_ClientSockList.end())
            ReadSocket(sock, false);
    }
    if (!m_DeferredSocks.empty() && !m_TurnTimer.isActive())
        m_TurnTimer.start();
}

void CKalvaroDlg::OnPartialTimeout(CClientSock* sock) {
    // Bytes still waiting for their turn may complete the report.
    ReadSocket(sock, true);
    sock->Reader().Flush([this](const EventReport& r) { HandleReport(r); });
}

void CKalvaroDlg::OnSocketClosed(CClientSock* sock) {
    const auto it = std::find(m_ClientSockList.begin(), m_ClientSockList.end(), sock);
    if (it == m_ClientSockList.end())
        return;             // already released
    ReadSocket(sock, true); // what arrived before the close still counts
    sock->Reader().Flush([this](const EventReport& r) { HandleReport(r); });
    m_ClientSockList.erase(it);
    m_DeferredSocks.erase(std::remove(m_DeferredSocks.begin(), m_DeferredSocks.end(), sock),
                          m_DeferredSocks.end());
    sock->disconnect(this);
    sock->abort();
    sock->deleteLater();
}

void CKalvaroDlg::HandleReport(const EventReport& report) {
    const int row = m_pEventModel->AppendReport(report);
    if (m_WaitingPopupRows.empty() && CPopupMsgWnd::LiveCount() < CPopupMsgWnd::kMaxLivePopups)
        ShowEventPopup(row);
    else
        m_WaitingPopupRows.push_back(row);
    bool autoRun;
    if (m_bInRead) {
        if (!m_AutoRunOfThisRead)
            m_AutoRunOfThisRead = IsAutoRun();
        autoRun = *m_AutoRunOfThisRead;
    } else {
        autoRun = IsAutoRun();
    }
    if (autoRun)
        RunMonitoringProgram(row);
}

void CKalvaroDlg::ShowEventPopup(int row) {
    const QString text = QStringLiteral("DVR(%1) in the Event(%2) occurred.")
                             .arg(m_pEventModel->CellText(row, kColAddress),
                                  m_pEventModel->CellText(row, kColEventName));
    CPopupMsgWnd* popup = NewPopupMsgWnd(text, kPopupWidth, kPopupHeight, kPopupStayMs,
                                         kPopupStepMs, kPopupTextRect, row, this);
    // A popup that goes makes room for the oldest waiting one.
    connect(popup, &QObject::destroyed, this, [this] {
        if (m_WaitingPopupRows.empty() || m_bWaitingPopupsQueued)
            return;
        m_bWaitingPopupsQueued = true;
        QMetaObject::invokeMethod(this, &CKalvaroDlg::ShowWaitingPopups, Qt::QueuedConnection);
    });
    popup->ShowPopup();
}

void CKalvaroDlg::ShowWaitingPopups() {
    m_bWaitingPopupsQueued = false;
    while (!m_WaitingPopupRows.empty() &&
           CPopupMsgWnd::LiveCount() < CPopupMsgWnd::kMaxLivePopups) {
        const int row = m_WaitingPopupRows.front();
        m_WaitingPopupRows.pop_front();
        ShowEventPopup(row);
    }
}

void CKalvaroDlg::DeleteSockets() {
    delete m_pServerSock;
    m_pServerSock = nullptr;
    std::list<CClientSock*> socks;
    socks.swap(m_ClientSockList);
    for (CClientSock* sock : socks) {
        sock->disconnect(this); // closing it must not call back into this window
        delete sock;
    }
}

bool CKalvaroDlg::IsAutoRun() const {
    return m_IniFile.ReadValue(kAppSetupSection, "autorun") != "0";
}

void CKalvaroDlg::RunMonitoringProgram(int row) {
    const std::string program = m_IniFile.ReadValue(kAppSetupSection, "program_path");
    const std::string timeout = m_IniFile.ReadValue(kAppSetupSection, "timeout");
    auto cell = [this, row](int column) {
        return m_pEventModel->CellText(row, column).toLocal8Bit().toStdString();
    };
    const std::string parameters = BuildParameterText(
        cell(kColAddress), cell(kColPort), cell(kColUserName), cell(kColPassword), timeout);
    StartWithParameterText(program, parameters);
}

void CKalvaroDlg::OnPopupClick(int row) {
    if (!IsAutoRun())
        RunMonitoringProgram(row);
}

void CKalvaroDlg::OnRun() {
    const QModelIndex mark = m_EventList->currentIndex();
    if (mark.isValid())
        RunMonitoringProgram(mark.row());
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
    CAppSetupDlg dlg(isVisible() ? this : nullptr);
    dlg.exec();
}

void CKalvaroDlg::OnAbout() {
    CAboutDlg dlg(isVisible() ? this : nullptr);
    dlg.exec();
}

void CKalvaroDlg::OnExit() {
    done(0);
}

bool CKalvaroDlg::eventFilter(QObject* watched, QEvent* event) {
    // Keys of this window and its controls, while no other modal box runs.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this &&
        (!QApplication::activeModalWidget() || QApplication::activeModalWidget() == this)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            HideToTray();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
