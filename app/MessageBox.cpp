/*
 * Opens a modal box and waits for the user or, in recording mode, keeps its text in a list and
 * returns at once. The mode, the preset answer and the list are shared by the whole process and
 * have no lock, so calls belong on one thread.
 */
#include "app/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
bool g_recording = false;
bool g_answer = true;
QStringList g_recorded;
} // namespace

void CMessageBox::Show(QWidget* parent, Icon icon, const QString& text) {
    if (g_recording) {
        g_recorded << text;
        return;
    }
    const auto qicon = icon == Icon::Information ? QMessageBox::Information
                       : icon == Icon::Warning   ? QMessageBox::Warning
                                                 : QMessageBox::Critical;
    QMessageBox box(qicon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool CMessageBox::Ask(QWidget* parent, const QString& text) {
    if (g_recording) {
        g_recorded << text;
        return g_answer;
    }
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Escape counts as No too, so only a chosen Yes returns true.
    return box.exec() == QMessageBox::Yes;
}

void CMessageBox::SetAnswer(bool yes) {
    g_answer = yes;
}

void CMessageBox::SetRecording(bool on) {
    g_recording = on;
}

QStringList CMessageBox::TakeRecorded() {
    QStringList out;
    // The swap empties the shared list, so the next call returns only later texts.
    out.swap(g_recorded);
    return out;
}
