// The setup dialog: the monitoring program's path, the listening port, the
// recording time handed to the monitoring program, and autorun. Every opening
// reads setup.ini anew; only OK writes it.
#pragma once

#include "app/AppSettings.h"

#include <QDialog>
#include <QString>
#include <functional>

class CAutostart;
class QCheckBox;
class QFileDialog;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

// An up-down control: an up and a down arrow that step a position within a
// range without wrapping. Every step first reports the current position and
// the proposed change, so that the owner can show the value that belongs to
// the new position; then the position moves, held within the range.
class CUpDownCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CUpDownCtrl(QWidget* parent = nullptr);

    // The Up and Down arrow keys pressed in the buddy step the control too.
    void SetBuddy(QWidget* buddy);
    void SetRange(int lower, int upper);
    void SetPos(int pos);
    int GetPos() const { return m_nPos; }

signals:
    void deltaPos(int pos, int delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);

    QToolButton* m_pUpButton;
    QToolButton* m_pDownButton;
    QWidget* m_pBuddy = nullptr;
    int m_nLower = 0;
    int m_nUpper = 0;
    int m_nPos = 0;
};

class CAppSetupDlg : public QDialog {
    Q_OBJECT

public:
    // Shows and saves the settings of the file at settingsPath.
    explicit CAppSetupDlg(QWidget* parent = nullptr,
                          std::string settingsPath = CurrentDirectorySettingsPath());

    // Chooses the program for "...": the chosen file's full path, or the empty
    // text when the user cancels. Tests put their own in place of the file
    // dialog; an empty function brings the file dialog back.
    using BrowseFunction = std::function<QString(QWidget* parent)>;
    static void SetBrowseFunction(BrowseFunction browse);

    // The file dialog behind "...", for opening one existing program file.
    // On Windows it lists *.exe files; elsewhere folders and the files the user
    // may execute. The caller owns it.
    static QFileDialog* CreateProgramFileDialog(QWidget* parent);

    // Showing the dialog is its opening: it reads the settings then.
    void setVisible(bool visible) override;

private slots:
    void OnAutoRecord();
    void OnManualRecord();
    void OnBrowse();
    void OnDeltaposRecordSpin(int pos, int delta);
    void OnSave();

private:
    void CreateControls();
    void OnInitDialog();
    void EnableSeconds(bool enable);
    QString ReadSetting(std::string_view key) const;
    CAutostart Autostart() const;
    // Keeps the first failure's reason in *failure.
    void WriteSetting(std::string_view key, const QString& value, QString* failure);

    QLineEdit* m_pSecondsEdit = nullptr;
    CUpDownCtrl* m_pSecondsSpin = nullptr;
    QLineEdit* m_pProgramPathEdit = nullptr;
    CAppSettings m_Settings;
    QCheckBox* m_pStartAtLoginCheck = nullptr;
    QLineEdit* m_pPortEdit = nullptr;
    QCheckBox* m_pAutorunCheck = nullptr;
    QPushButton* m_pOkButton = nullptr;
    QRadioButton* m_pAutoRecordRadio = nullptr;
    QRadioButton* m_pManualRecordRadio = nullptr;
};
