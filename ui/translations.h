// SPDX-License-Identifier: MIT
#pragma once

#include <QTranslator>

class QLocale;

// The program's texts and Qt's own (its dialogs, the command line's help) in the language of
// `locale`, for as long as this object lives. Needs an application object; the C and English
// locales keep the texts as written and load only the English plural forms.
class Translations
{
public:
    explicit Translations(const QLocale &locale);
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

private:
    QTranslator m_qt;      // qtbase_<language> from Qt's translations
    QTranslator m_program; // clipseq_<language>, built into the program
};
