// The languages the user reads, as the locale names them, in the form web pages expect.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace common {

// One locale name as a BCP 47 tag: "de_DE.UTF-8" -> "de-DE", "sr_RS@latin" -> "sr-Latn-RS",
// "ca_ES.UTF-8@valencia" -> "ca-ES-valencia". Empty for a name that names no language
// ("C", "POSIX", "C.UTF-8") or is not a locale name at all.
QString languageTag(QStringView localeName);

// The user's languages, most wanted first, read as GLib and Qt read them: the list in
// LANGUAGE (split at ':') when it names any, otherwise the first of LC_ALL, LC_MESSAGES and
// LANG that is set. Duplicates dropped; "en-US" when none of them names a language.
QStringList preferredLanguages(const QProcessEnvironment &environment);

// The same for this process's environment.
QStringList preferredLanguages();

// An Accept-Language value of `tags` in their order: "de-DE,en;q=0.9,fr;q=0.8".
QString acceptLanguage(const QStringList &tags);

// Qt needs characters in UTF-8 and, where the locale names another encoding or none at all
// (no LANG, LANG=C), switches to a UTF-8 one itself and says so in four lines on stderr (Qt
// 6.8 and later). This makes the same switch first, quietly, through LC_CTYPE in this
// process's environment (the engine's processes inherit it): the locale's UTF-8 variant,
// else C.UTF-8. A locale given in LC_ALL is the user's explicit word and stays as it is.
// Call before the application object exists.
void preferUtf8Characters();

} // namespace common
