// Loads the user-interface translation for a locale: Kalvaro's own, compiled
// into the program, and Qt's for its standard dialogs and buttons.
#pragma once

class QCoreApplication;
class QLocale;

// Installs on app the translators for locale, replacing those an earlier call
// installed. A locale without a translation (English among them) installs
// nothing, so the texts stay as the code writes them. Returns whether
// Kalvaro's own translation was found.
bool InstallTranslations(QCoreApplication& app, const QLocale& locale);
