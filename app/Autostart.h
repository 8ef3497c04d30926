// Start at login: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/kalvaro.desktop (~/.config/autostart when
// XDG_CONFIG_HOME is unset or not absolute), which starts the program hidden in
// the tray on its working folder. Desktops read the entry at the next login.
#pragma once

#include <QString>
#include <QStringList>

class CAutostart {
public:
    // program: the executable the entry starts (an absolute path, or a name
    // looked up in PATH); workdir: the folder it is started on.
    CAutostart(QString program, QString workdir);

    QString EntryPath() const;

    // The entry exists, is not switched off by the desktop (Hidden=true or
    // X-GNOME-Autostart-enabled=false) and starts this working folder.
    bool IsEnabled() const;

    // Writes the entry (whole, replacing any other) or removes it. False, with
    // *error (when given) saying why in words for the operator.
    bool SetEnabled(bool enabled, QString* error = nullptr);

    // The entry's text.
    QString EntryText() const;

    // One argument of an Exec line, quoted and escaped so that a launcher
    // hands it over unchanged: double quotes when it holds a reserved
    // character, \ before " ` $ \ inside them, %% for %, and the key file's
    // own escapes (\\, \n, \t, \r) over the result.
    static QString ExecArgument(const QString& argument);

    // The reverse, for reading an entry back: the arguments of an Exec value
    // as it stands in the file. Empty when the value is malformed.
    static QStringList SplitExec(const QString& value);

private:
    QString m_strProgram;
    QString m_strWorkdir;
};
