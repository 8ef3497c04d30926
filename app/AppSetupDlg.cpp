/*
 * Builds the setup dialog, loads it from the settings file whenever it goes from hidden to shown,
 * and writes it back on OK. The recording time is stepped with CUpDownCtrl, which knows only
 * positions: it signals each step, and the dialog turns the position into one of the
 * kRecordPresets texts. Controls are created before their signals are connected, and OnInitDialog
 * fills them before the dialog appears. Start at login is kept apart from the settings file, in an
 * entry that CAutostart reads and writes.
 */
#include "app/AppSetupDlg.h"

#include "app/AppLog.h"
#include "app/Autostart.h"
#include "app/DialogUnits.h"
#include "app/MessageBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

// Recording times in seconds, by up-down position.
constexpr std::array<const char*, 6> kRecordPresets = {"10", "20", "30", "60", "120", "180"};

using SettingsKey::kAutoRun;
using SettingsKey::kPort;
using SettingsKey::kProgramPath;
using SettingsKey::kTimeout;

// Places a control with a caption at its design rectangle, widened when its
// text would not fit in this font.
void PlaceCaptioned(QWidget* control, const QRect& rect) {
    QRect placed = rect;
    // Only the width can grow; the position and height stay as designed.
    placed.setWidth(std::max(rect.width(), control->sizeHint().width()));
    control->setGeometry(placed);
}

// Lists folders and the files that the user may execute.
class CExecutableFilesProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Without a file system model there is nothing to judge a row by, so no row is hidden.
        if (files == nullptr) {
            return true;
        }
        const QModelIndex index = files->index(sourceRow, 0, sourceParent);
        // Folders have to pass whatever their permissions, or the user could not browse into them.
        return files->isDir(index) || files->fileInfo(index).isExecutable();
    }
};

QString BrowseWithFileDialog(QWidget* parent) {
    // The dialog also has a parent, but deleting it here keeps closed dialogs from piling up until
    // that parent is destroyed.
    const std::unique_ptr<QFileDialog> dialog(CAppSetupDlg::CreateProgramFileDialog(parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return {};
    }
    return QDir::toNativeSeparators(dialog->selectedFiles().constFirst());
}

CAppSetupDlg::BrowseFunction& BrowseHook() {
    // One hook shared by every setup dialog. It starts empty, which selects the file dialog, and
    // is returned by reference so that SetBrowseFunction can replace it.
    static CAppSetupDlg::BrowseFunction browse;
    return browse;
}

} // namespace

CUpDownCtrl::CUpDownCtrl(QWidget* parent)
    : QWidget(parent), m_pUpButton(new QToolButton(this)), m_pDownButton(new QToolButton(this)) {
    m_pUpButton->setObjectName(QStringLiteral("up"));
    m_pDownButton->setObjectName(QStringLiteral("down"));
    m_pUpButton->setArrowType(Qt::UpArrow);
    m_pDownButton->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_pUpButton, m_pDownButton}) {
        // An up-down control is not a tab stop; holding an arrow repeats.
        button->setFocusPolicy(Qt::NoFocus);
        // Each repeat emits clicked again, so holding an arrow runs Step over and over.
        button->setAutoRepeat(true);
    }
    connect(m_pUpButton, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_pDownButton, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CUpDownCtrl::SetBuddy(QWidget* buddy) {
    if (m_pBuddy == buddy) {
        return;
    }
    // The filter leaves the old buddy first, otherwise its arrow keys would go on stepping this
    // control. The buddy is not owned.
    if (m_pBuddy != nullptr) {
        m_pBuddy->removeEventFilter(this);
    }
    m_pBuddy = buddy;
    if (m_pBuddy != nullptr) {
        m_pBuddy->installEventFilter(this);
    }
}

void CUpDownCtrl::SetRange(int lower, int upper) {
    // The bounds may come in either order: SetRange(5, 0) gives 0..5. A position outside the new
    // range is pulled in without a signal.
    m_nLower = std::min(lower, upper);
    m_nUpper = std::max(lower, upper);
    m_nPos = std::clamp(m_nPos, m_nLower, m_nUpper);
}

void CUpDownCtrl::SetPos(int pos) {
    // Sends no deltaPos, so a caller that shows a value for the position has to update it itself,
    // as OnInitDialog does.
    m_nPos = std::clamp(pos, m_nLower, m_nUpper);
}

void CUpDownCtrl::Step(int delta) {
    // Receivers get the old position and the unclamped change, so they have to clamp the sum
    // themselves. With a range of 0..5 and position 5, a step up emits (5, +1) and the position
    // then stays 5.
    emit deltaPos(m_nPos, delta);
    m_nPos = std::clamp(m_nPos + delta, m_nLower, m_nUpper);
}

bool CUpDownCtrl::eventFilter(QObject* watched, QEvent* event) {
    // The key event belongs to the buddy, not to this widget, so the enabled state of this control
    // has to be checked here.
    if (watched == m_pBuddy && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            // Consumes the key, so the buddy does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CUpDownCtrl::resizeEvent(QResizeEvent* event) {
    // With an odd height the lower arrow takes the spare pixel: 15 is split into 7 and 8.
    const int upperHalf = height() / 2;
    m_pUpButton->setGeometry(0, 0, width(), upperHalf);
    m_pDownButton->setGeometry(0, upperHalf, width(), height() - upperHalf);
    QWidget::resizeEvent(event);
}

CAppSetupDlg::CAppSetupDlg(QWidget* parent, std::string settingsPath)
    : QDialog(parent), m_Settings(std::move(settingsPath)) {
    setWindowTitle(tr("Kalvaro Setup"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Has to come before the connections below, since the control pointers are null until then.
    CreateControls();

    // The clicked signal comes from the user's action and not from setChecked, which is why
    // OnInitDialog calls EnableSeconds itself.
    connect(m_pAutoRecordRadio, &QRadioButton::clicked, this, &CAppSetupDlg::OnAutoRecord);
    connect(m_pManualRecordRadio, &QRadioButton::clicked, this, &CAppSetupDlg::OnManualRecord);
    connect(m_pSecondsSpin, &CUpDownCtrl::deltaPos, this, &CAppSetupDlg::OnDeltaposRecordSpin);
    connect(m_pOkButton, &QPushButton::clicked, this, &CAppSetupDlg::OnSave);
}

void CAppSetupDlg::CreateControls() {
    // The design coordinates below are converted with the dialog's font, so the layout follows the
    // font in use.
    const CDialogUnits units(font());
    setFixedSize(units.X(207), units.Y(209));

    // Created in the order of the design, which is also the tab order.
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pOkButton->setObjectName(QStringLiteral("IDOK"));
    m_pOkButton->setDefault(true);
    m_pOkButton->setGeometry(units.Rect(99, 188, 50, 14));

    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("IDCANCEL"));
    cancelButton->setGeometry(units.Rect(150, 188, 50, 14));
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* programGroup = new QGroupBox(tr(" CMS Program Path "), this);
    programGroup->setGeometry(units.Rect(7, 49, 193, 55));

    m_pProgramPathEdit = new QLineEdit(this);
    m_pProgramPathEdit->setObjectName(QStringLiteral("IDC_PROGRAM_PATH"));
    // The path cannot be typed; it changes through OnBrowse.
    m_pProgramPathEdit->setReadOnly(true);
    m_pProgramPathEdit->setGeometry(units.Rect(16, 65, 157, 14));

    auto* browseButton = new QPushButton(QStringLiteral("..."), this);
    browseButton->setObjectName(QStringLiteral("IDC_BROWSE"));
    browseButton->setGeometry(units.Rect(173, 65, 15, 14));
    connect(browseButton, &QPushButton::clicked, this, &CAppSetupDlg::OnBrowse);

    // Both radio buttons have the dialog itself as parent, and sharing a parent is what makes them
    // exclusive. The group boxes are siblings that only draw a frame, so moving one button into a
    // box would break the pairing.
    m_pAutoRecordRadio = new QRadioButton(tr("Auto Record Mode (sec)"), this);
    m_pAutoRecordRadio->setObjectName(QStringLiteral("IDC_AUTO_RECORD"));
    PlaceCaptioned(m_pAutoRecordRadio, units.Rect(15, 126, 96, 10));

    m_pManualRecordRadio = new QRadioButton(tr("Manual Record Mode"), this);
    m_pManualRecordRadio->setObjectName(QStringLiteral("IDC_MANUAL_RECORD"));
    PlaceCaptioned(m_pManualRecordRadio, units.Rect(15, 161, 86, 10));

    auto* recordingGroup = new QGroupBox(tr(" Recording Option "), this);
    recordingGroup->setGeometry(units.Rect(7, 112, 193, 68));

    m_pSecondsEdit = new QLineEdit(this);
    m_pSecondsEdit->setObjectName(QStringLiteral("IDC_RECORD_SECONDS"));
    // Read-only, so stepping is the way to change the time; the arrow keys still work here because
    // the edit becomes the buddy of the up-down control.
    m_pSecondsEdit->setReadOnly(true);
    m_pSecondsEdit->setAlignment(Qt::AlignRight);
    m_pSecondsEdit->setGeometry(units.Rect(24, 139, 39, 14));

    m_pSecondsSpin = new CUpDownCtrl(this);
    m_pSecondsSpin->setObjectName(QStringLiteral("IDC_RECORD_SPIN"));
    m_pSecondsSpin->setGeometry(units.Rect(63, 139, 9, 14));

    auto* secondsLabel = new QLabel(tr("sec"), this);
    PlaceCaptioned(secondsLabel, units.Rect(75, 142, 13, 8));

    auto* portGroup = new QGroupBox(tr(" Server Port "), this);
    portGroup->setGeometry(units.Rect(7, 7, 193, 35));

    m_pPortEdit = new QLineEdit(this);
    m_pPortEdit->setObjectName(QStringLiteral("IDC_SERVER_PORT"));
    m_pPortEdit->setGeometry(units.Rect(14, 19, 175, 14));

    m_pAutorunCheck = new QCheckBox(tr("Auto-run Program"), this);
    m_pAutorunCheck->setObjectName(QStringLiteral("IDC_AUTORUN"));
    PlaceCaptioned(m_pAutorunCheck, units.Rect(16, 87, 74, 10));

    // Group boxes only frame their controls: keep them beneath, so that they
    // never take a click meant for a control they surround.
    for (QGroupBox* group : {programGroup, recordingGroup, portGroup}) {
        group->lower();
    }

    // Beside the dialog's own controls, left of OK: start at login.
    m_pStartAtLoginCheck = new QCheckBox(tr("Start at login"), this);
    m_pStartAtLoginCheck->setObjectName(QStringLiteral("startAtLogin"));
    PlaceCaptioned(m_pStartAtLoginCheck, units.Rect(7, 190, 88, 10));
}

void CAppSetupDlg::setVisible(bool visible) {
    // Reads the settings only on the change from hidden to shown. Calling show again on an open
    // dialog would otherwise throw away what the user has entered.
    if (visible && !isVisible()) {
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

void CAppSetupDlg::OnInitDialog() {
    m_pSecondsSpin->SetBuddy(m_pSecondsEdit);
    // The six presets give positions 0..5. The range has to be set before SetPos, which clamps to
    // it.
    m_pSecondsSpin->SetRange(0, static_cast<int>(kRecordPresets.size()) - 1);
    m_pSecondsSpin->SetPos(0);
    m_pSecondsEdit->clear();

    m_pProgramPathEdit->setText(ReadSetting(kProgramPath));
    // Shows the beginning of a path that is longer than the field.
    m_pProgramPathEdit->setCursorPosition(0);
    m_pPortEdit->setText(ReadSetting(kPort));

    const QString timeout = ReadSetting(kTimeout);
    // The text "0" stands for manual recording, matching what OnSave writes. The seconds then stay
    // empty and disabled.
    if (timeout == QLatin1String("0")) {
        EnableSeconds(false);
        m_pManualRecordRadio->setChecked(true);
    } else {
        // A stored "60" puts the position at 3. A time that is no preset, such as "45", is still
        // shown as written while the position stays 0, so the first step up from it shows "20".
        const auto preset = std::find_if(kRecordPresets.begin(), kRecordPresets.end(),
                                         [&](const char* text) { return timeout == text; });
        if (preset != kRecordPresets.end()) {
            m_pSecondsSpin->SetPos(static_cast<int>(preset - kRecordPresets.begin()));
        }
        m_pSecondsEdit->setText(timeout);
        EnableSeconds(true);
        m_pAutoRecordRadio->setChecked(true);
    }

    // The same rule as CAppSettings::AutoRun: a missing key shows as checked.
    m_pAutorunCheck->setChecked(ReadSetting(kAutoRun) != QLatin1String("0"));
    // Taken from the login entry on disk, not from setup.ini.
    m_pStartAtLoginCheck->setChecked(Autostart().IsEnabled());
    m_pOkButton->setFocus();
}

void CAppSetupDlg::EnableSeconds(bool enable) {
    m_pSecondsSpin->setEnabled(enable);
    m_pSecondsEdit->setEnabled(enable);
}

void CAppSetupDlg::OnAutoRecord() {
    EnableSeconds(true);
}

void CAppSetupDlg::OnManualRecord() {
    EnableSeconds(false);
}

void CAppSetupDlg::SetBrowseFunction(BrowseFunction browse) {
    // The hook is static, so the change reaches dialogs that already exist too.
    BrowseHook() = std::move(browse);
}

QFileDialog* CAppSetupDlg::CreateProgramFileDialog(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
#ifdef Q_OS_WIN
    dialog->setDefaultSuffix(QStringLiteral("exe"));
    dialog->setNameFilter(tr("Execute Files (*.exe)"));
#else
    // Programs here carry no extension; the execute permission marks them.
    // Only Qt's own dialog takes a filtering model.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilter(tr("Execute Files (*)"));
    // The dialog is the proxy's parent and deletes it along with itself.
    dialog->setProxyModel(new CExecutableFilesProxy(dialog));
#endif
    return dialog;
}

void CAppSetupDlg::OnBrowse() {
    const BrowseFunction& hook = BrowseHook();
    const QString path = hook ? hook(this) : BrowseWithFileDialog(this);
    // An empty path means the user cancelled, and the present path stays.
    if (!path.isEmpty()) {
        m_pProgramPathEdit->setText(path);
        m_pProgramPathEdit->setCursorPosition(0);
    }
}

void CAppSetupDlg::OnDeltaposRecordSpin(int pos, int delta) {
    const int last = static_cast<int>(kRecordPresets.size()) - 1;
    // The signal arrives before the control moves, so the new position is worked out here with the
    // same clamp as in Step. From position 2 a step up gives 3 and shows "60"; from 5 it stays at
    // 5 and shows "180". The two clamps have to agree, or the text and the position drift apart.
    const int newPos = std::clamp(pos + delta, 0, last);
    m_pSecondsEdit->setText(QString::fromLatin1(kRecordPresets[static_cast<std::size_t>(newPos)]));
}

void CAppSetupDlg::OnSave() {
    // Written in this order; a failed write does not keep the dialog open, but the
    // operator learns that the settings were not saved, and why.
    QString failure;
    // All four writes are tried even when one fails, and failure keeps the reason of the first
    // that did.
    WriteSetting(kProgramPath, m_pProgramPathEdit->text(), &failure);
    WriteSetting(kPort, m_pPortEdit->text(), &failure);
    WriteSetting(kTimeout,
                 m_pAutoRecordRadio->isChecked() ? m_pSecondsEdit->text() : QStringLiteral("0"),
                 &failure);
    WriteSetting(kAutoRun, m_pAutorunCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                 &failure);
    if (!failure.isEmpty())
        CMessageBox::Show(this, CMessageBox::Icon::Warning,
                          tr("The settings were not saved.\n%1").arg(failure));
    CAutostart autostart = Autostart();
    QString autostartError;
    // The entry is touched only when the box differs from its present state. An entry that starts
    // the program on another folder reads as not enabled, so saving with the box clear leaves it
    // in place instead of removing it.
    if (m_pStartAtLoginCheck->isChecked() != autostart.IsEnabled() &&
        !autostart.SetEnabled(m_pStartAtLoginCheck->isChecked(), &autostartError)) {
        qCWarning(lcApp) << "Start at login:" << autostartError;
        CMessageBox::Show(this, CMessageBox::Icon::Warning, autostartError);
    }
    // Reached after failures too, so OK closes the dialog once any warnings have been shown.
    accept();
}

// The login entry starts this program on the folder of these settings.
CAutostart CAppSetupDlg::Autostart() const {
    // Made absolute because a login session need not start in the current directory; a relative
    // settings path is resolved against the directory in use now.
    const QString folder = QFileInfo(QString::fromStdString(m_Settings.Path())).absolutePath();
    return CAutostart(QCoreApplication::applicationFilePath(), folder);
}

QString CAppSetupDlg::ReadSetting(std::string_view key) const {
    return QString::fromStdString(m_Settings.Text(key));
}

void CAppSetupDlg::WriteSetting(std::string_view key, const QString& value, QString* failure) {
    std::string why;
    if (m_Settings.SetText(key, value.toStdString(), &why))
        return;
    // The key is printed as a C string and so has to end in a null character, as the SettingsKey
    // literals do.
    qCWarning(lcSettings).nospace() << "Cannot save " << key.data() << ": " << why.c_str();
    if (failure->isEmpty())
        *failure = QString::fromStdString(why);
}
