/*
 * Installs up to two translators, Qt's from its own folder and the program's from its resources.
 * Both are children of app under one object name, by which the next call finds and removes them.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

const char kTranslatorName[] = "kalvaroTranslator";

bool Install(QCoreApplication& app, const QLocale& locale, const QString& name,
             const QString& folder) {
    auto* translator = new QTranslator(&app);
    translator->setObjectName(QLatin1String(kTranslatorName));
    // The locale's names are tried from long to short: kalvaro_de_DE, then kalvaro_de.
    if (!translator->load(locale, name, QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

bool InstallTranslations(QCoreApplication& app, const QLocale& locale) {
    // A second call (another locale) must not leave the first one's texts behind.
    for (QTranslator* old : app.findChildren<QTranslator*>(QLatin1String(kTranslatorName),
                                                           Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    // The result is ignored, as Qt's texts may be missing. Qt asks the translator installed last
    // first, so the program's own goes second.
    Install(app, locale, QStringLiteral("qtbase"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return Install(app, locale, QStringLiteral("kalvaro"), QStringLiteral(":/i18n"));
}
