#include "ui/KalvaroDlg.h"

#include "app/AppSetupDlg.h"
#include "intake/ServerSock.h"
#include "res/Resources.h"
#include "ui/AboutDlg.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/MainLayout.h"
#include "ui/MessageBox.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QEventLoop>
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
    // Not QDialog::exec(): its loop ends as soon as the dialog is hidden, and
    // this window goes on running while it is hidden in the tray. The run ends
    // when the dialog ends (Close, the close box, Exit).
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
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
