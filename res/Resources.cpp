#include "res/Resources.h"

#include <QSize>
#include <QString>

void InitKalvaroResources() {
    static bool registered = false;
    if (!registered) {
        // Declares and calls qInitResources_kalvaro(), which must live in the
        // global namespace.
        Q_INIT_RESOURCE(kalvaro);
        registered = true;
    }
}

QIcon KalvaroIcon() {
    InitKalvaroResources();
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/kalvaro-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
