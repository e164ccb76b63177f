/*
 * Turns POSIX locale names into BCP 47 tags, gathers them from an environment into an ordered list
 * without duplicates, and formats such a list as an Accept-Language value. Separately, it moves
 * the process to a UTF-8 character type when its locale uses another codeset; that step changes
 * the process's own locale and environment.
 */
#include "common/languages.h"

#include <algorithm>

#include <clocale>
#include <langinfo.h>

namespace common {

namespace {

// An empty text fails, which std::all_of alone would accept.
bool allOf(QStringView text, bool (*test)(char16_t))
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [test](QChar c) {
        return test(c.unicode());
    });
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// What glibc's modifiers say in BCP 47: a script, or a variant. Others (@euro, a currency)
// say nothing about the language.
struct Modifier
{
    QStringView script;
    QStringView variant;
};

Modifier modifierOf(QStringView modifier)
{
    static const struct
    {
        QStringView name;
        Modifier meaning;
    } known[] = {
        {u"latin", {u"Latn", {}}},
        {u"cyrillic", {u"Cyrl", {}}},
        {u"devanagari", {u"Deva", {}}},
        {u"iqtelif", {u"Latn", {}}}, // Tatar in its Latin alphabet
        {u"valencia", {{}, u"valencia"}},
    };
    for (const auto &[name, meaning] : known) {
        if (modifier.compare(name, Qt::CaseInsensitive) == 0)
            return meaning;
    }
    return {};
}

} // namespace

// "sr_RS.UTF-8@latin" is cut to "sr_RS" and "latin", and becomes "sr-Latn-RS"; "ca_ES@valencia"
// becomes "ca-ES-valencia". Empty when the first subtag is no language code.
QString languageTag(QStringView localeName)
{
    // language[_territory][.codeset][@modifier]
    QStringView name = localeName.trimmed();
    QStringView modifier;
    if (const qsizetype at = name.indexOf(u'@'); at >= 0) {
        modifier = name.mid(at + 1);
        name = name.left(at);
        if (const qsizetype dot = modifier.indexOf(u'.'); dot >= 0)
            modifier = modifier.left(dot);
    }
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name = name.left(dot);

    // Qt and BCP 47 write '-' where glibc writes '_'; a script may come before the territory.
    QString language;
    QString script;
    QString region;
    // Counts subtags across both separators, so a script is accepted only right after the
    // language.
    qsizetype part = 0;
    for (const QStringView piece : name.tokenize(u'_')) {
        for (const QStringView subtag : piece.tokenize(u'-')) {
            if (part == 0) {
                // "C" and "POSIX" are no languages: neither one nor five letters is a code.
                if (subtag.size() < 2 || subtag.size() > 3 || !allOf(subtag, isAsciiLetter))
                    return {};
                language = subtag.toString().toLower();
            } else if (part == 1 && subtag.size() == 4 && allOf(subtag, isAsciiLetter)) {
                script = subtag.left(1).toString().toUpper() + subtag.mid(1).toString().toLower();
            } else if (region.isEmpty()
                       && ((subtag.size() == 2 && allOf(subtag, isAsciiLetter))
                           || (subtag.size() == 3 && allOf(subtag, isAsciiDigit)))) {
                region = subtag.toString().toUpper();
            }
            ++part;
        }
    }
    if (language.isEmpty())
        return {};
    const Modifier meaning = modifierOf(modifier);
    // A script written in the name wins over the modifier's.
    if (script.isEmpty())
        script = meaning.script.toString();
    QStringList subtags{language};
    for (const QString &subtag : {script, region, meaning.variant.toString()}) {
        if (!subtag.isEmpty())
            subtags << subtag;
    }
    return subtags.join(u'-');
}

QStringList preferredLanguages(const QProcessEnvironment &environment)
{
    QStringList tags;
    const auto add = [&tags](QStringView name) {
        const QString tag = languageTag(name);
        // A repeated tag keeps its first, most preferred place: "de_DE:de_DE.UTF-8" gives one
        // "de-DE".
        if (!tag.isEmpty() && !tags.contains(tag))
            tags << tag;
    };
    // LANGUAGE, when it names a language, is the whole list.
    const QString list = environment.value(QStringLiteral("LANGUAGE"));
    for (const QStringView name : QStringView(list).tokenize(u':'))
        add(name);
    if (tags.isEmpty()) {
        for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const QString value = environment.value(QString::fromLatin1(variable));
            // The first variable that is not empty decides, even if it names no language: LC_ALL=C
            // yields "en-US" whatever LANG says.
            if (!value.isEmpty()) {
                add(value);
                break;
            }
        }
    }
    if (tags.isEmpty())
        tags << QStringLiteral("en-US");
    return tags;
}

QStringList preferredLanguages()
{
    return preferredLanguages(QProcessEnvironment::systemEnvironment());
}

QString acceptLanguage(const QStringList &tags)
{
    QStringList items;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        // Weights as browsers give them: a tenth less each, none below 0.1.
        const int tenths = int(qMax<qsizetype>(1, 10 - i));
        items << (tenths == 10 ? tags.at(i) : tags.at(i) + QStringLiteral(";q=0.%1").arg(tenths));
    }
    return items.join(u',');
}

void preferUtf8Characters()
{
    // LC_ALL overrides LC_CTYPE, so setting the latter would change nothing.
    if (!qEnvironmentVariableIsEmpty("LC_ALL"))
        return;
    // A program starts in the "C" locale; the environment's must be adopted before its codeset can
    // be read.
    std::setlocale(LC_ALL, "");
    const QByteArray codeset = nl_langinfo(CODESET);
    if (codeset.compare("UTF-8", Qt::CaseInsensitive) == 0
        || codeset.compare("utf8", Qt::CaseInsensitive) == 0)
        return;
    // A null locale only queries. The name is copied, as later setlocale calls may overwrite the
    // returned string.
    QByteArray name = std::setlocale(LC_CTYPE, nullptr);
    for (const char cut : {'.', '@'}) {
        if (const qsizetype at = name.indexOf(cut); at >= 0)
            name.truncate(at);
    }
    if (name == "C" || name == "POSIX")
        name.clear();
    // The same language and territory are tried first, so "de_DE.ISO-8859-1" asks for
    // "de_DE.UTF-8" before "C.UTF-8". If neither is installed, the locale stays as it is.
    for (const QByteArray &candidate : {name.isEmpty() ? QByteArray() : name + ".UTF-8",
                                        QByteArray("C.UTF-8")}) {
        if (!candidate.isEmpty() && std::setlocale(LC_CTYPE, candidate.constData())) {
            // Child processes, and any later setlocale from the environment, get the same choice.
            qputenv("LC_CTYPE", candidate);
            return;
        }
    }
}

} // namespace common
