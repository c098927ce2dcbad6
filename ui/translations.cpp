// SPDX-License-Identifier: MIT
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

// Each translator loads the file for the locale's language from its folder; one that finds none is
// not installed, and those texts stay as written. The members must live on, as installed
// translators are used from here.
Translations::Translations(const QLocale &locale)
{
    const QString separator = QStringLiteral("_");
    if (m_qt.load(locale, QStringLiteral("qtbase"), separator, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qt);
    // The C locale's texts are the English ones, plurals included.
    const QLocale texts = locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    if (m_program.load(texts, QStringLiteral("clipseq"), separator, QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(&m_program);
}
