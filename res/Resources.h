// The program's icon, compiled into kalvaro_gui from kalvaro.qrc.
#pragma once

#include <QIcon>

// Registers the compiled-in resources. kalvaro_gui is a static library, so the
// linker keeps its resource data only when something calls this; repeated
// calls are harmless.
void InitKalvaroResources();

// The program's icon in 16, 32 and 48 pixels, for the windows, the tray and
// the About box.
QIcon KalvaroIcon();
