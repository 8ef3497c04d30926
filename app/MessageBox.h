// Modal message boxes of the program, captioned with the application's name.
// Tests switch on the recording mode so that no box blocks: each box is then
// recorded and answered at once.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class CMessageBox {
public:
    enum class Icon { Information, Warning, Error };

    static void Show(QWidget* parent, Icon icon, const QString& text);
    // A warning with Yes and No; true for Yes (No is the default button).
    static bool Ask(QWidget* parent, const QString& text);

    // Test seam. While recording, Ask answers with the answer set (Yes unless told).
    static void SetRecording(bool on);
    static void SetAnswer(bool yes);
    static QStringList TakeRecorded();
};
