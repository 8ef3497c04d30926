/*
 * Starts the program at login through a desktop entry in the user's autostart folder. SetEnabled
 * writes the file from EntryText or removes it, and IsEnabled reads it back to see whether it is
 * active and names this object's folder. ExecArgument and SplitExec are a pair: what one quotes
 * and escapes the other has to undo, or an entry written here would not be recognised later. No
 * state is cached, so changes made to the file by others are seen at the next call.
 */
#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {

QString ConfigHome() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is invalid and is ignored, as the base directory rules say.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::home().filePath(QStringLiteral(".config"));
}

// Characters that make an Exec argument need its double quotes.
bool NeedsQuotes(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument without quotes would vanish when the line is split.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// The key file's escapes of a string value.
QString EscapeValue(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString UnescapeValue(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // An unknown escape is kept whole, backslash included.
            out += QLatin1Char('\\'), out += next;
        }
    }
    return out;
}

// The value of key in the [Desktop Entry] group as written; null when missing.
QString EntryValue(const QString& text, const QString& key) {
    bool inGroup = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every group header updates this, so keys of later groups, such as desktop actions,
            // are not taken for the entry's own.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first match wins, and only the first equals sign splits the line, so the value may
        // contain more of them.
        if (inGroup && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

} // namespace

CAutostart::CAutostart(QString program, QString workdir)
    : m_strProgram(std::move(program)), m_strWorkdir(std::move(workdir)) {}

QString CAutostart::EntryPath() const {
    return QDir(ConfigHome()).filePath(QStringLiteral("autostart/kalvaro.desktop"));
}

QString CAutostart::ExecArgument(const QString& argument) {
    QString quoted = argument;
    // Percent signs introduce field codes in Exec and are doubled to stand for themselves.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    if (NeedsQuotes(argument)) {
        QString inner;
        for (const QChar c : quoted) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                inner += QLatin1Char('\\');
            inner += c;
        }
        quoted = QLatin1Char('"') + inner + QLatin1Char('"');
    }
    // The key file's escaping comes last, on top of the quoting, so a backslash added above is
    // doubled. For /opt/a$b the quoted form is "/opt/a\$b" and the file holds "/opt/a\\$b".
    return EscapeValue(quoted);
}

QStringList CAutostart::SplitExec(const QString& value) {
    // Undoes the layers in reverse order: first the key file's escapes, then the quoting.
    const QString text = UnescapeValue(value);
    QStringList arguments;
    QString current;
    // Kept apart from current so that a pair of quotes with nothing inside still counts as an
    // argument.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('%')) {
                if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('%'))
                    return {}; // a field code: none of ours
                current += text[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ')) {
            // Several spaces in a row add no empty arguments.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = inArgument = true;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('%'))
                return {}; // a field code: none of ours
            current += text[++i];
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote makes the whole line invalid, and the empty list makes IsEnabled answer
    // false.
    if (quoted)
        return {};
    if (inArgument)
        arguments << current;
    return arguments;
}

QString CAutostart::EntryText() const {
    const QString exec = QStringList{ExecArgument(m_strProgram), QStringLiteral("--minimized"),
                                     QStringLiteral("--workdir"), ExecArgument(m_strWorkdir)}
                             .join(QLatin1Char(' '));
    // The command goes in through a single arg call, so percent signs within it are not taken for
    // further placeholders.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kalvaro\n"
                          "Comment=Receive the event reports of the site's DVRs\n"
                          "Icon=kalvaro\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

bool CAutostart::IsEnabled() const {
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // Either key can switch an entry off while its file stays in place.
    if (EntryValue(text, QStringLiteral("Hidden")) == QLatin1String("true") ||
        EntryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    const QStringList arguments = SplitExec(EntryValue(text, QStringLiteral("Exec")));
    const qsizetype at = arguments.indexOf(QLatin1String("--workdir"));
    // Index 0 is the program itself, so the option has to come later and be followed by a value.
    // Cleaning both paths makes "/srv/dvr/" equal "/srv/dvr". The program path is not compared.
    return at > 0 && at + 1 < arguments.size() &&
           QDir::cleanPath(arguments[at + 1]) == QDir::cleanPath(m_strWorkdir);
}

bool CAutostart::SetEnabled(bool enabled, QString* error) {
    const QString path = EntryPath();
    if (!enabled) {
        // An entry that is already gone counts as success.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("The autostart entry %1 could not be removed.").arg(path);
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // QSaveFile replaces the entry only at commit, so a failed write leaves an earlier entry as it
    // was.
    QSaveFile file(path);
    // The order matters: the folder has to exist before the file is opened in it, and the first
    // failure skips the remaining steps.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
        file.write(EntryText().toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("The autostart entry %1 could not be written: %2")
                         .arg(path, file.errorString());
        return false;
    }
    return true;
}
