// The languages pages are told: the locale's names as BCP 47 tags, in the order and with the
// precedence GLib and Qt read them, and a language even where the locale names none.
#include "common/languages.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>

using namespace Qt::StringLiterals;

// Tests how a locale's settings become what pages are told: a locale name into a tag, an
// environment into a list of tags, and that list into a header value with weights. Each slot
// ending in _data fills a table, and Qt Test calls the slot of the same name once per row. Those
// three conversions are called directly on values made from the row. The character encoding is
// state of a whole process, so its test starts this same program again with a chosen environment
// and compares the line it prints, which main() writes before any test is set up.
class LanguagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tag_data();
    void tag();
    void fromEnvironment_data();
    void fromEnvironment();
    void header_data();
    void header();
    void charactersInUtf8_data();
    void charactersInUtf8();
};

namespace {

// charactersIn() passes this word and main() looks for it; both must use this one constant, or the
// second run would start the tests instead of printing its line.
const char charactersArgument[] = "--characters";

// An environment of `variables` ("LANG=C") alone.
QProcessEnvironment environmentOf(const QStringList &variables)
{
    // A default-constructed environment is empty rather than inherited, so a child given it sees
    // none of the variables of the test run.
    QProcessEnvironment environment;
    // The name ends at the first '=' and the value is all that follows. "LC_ALL=" therefore
    // inserts LC_ALL with an empty value, which is not the same as leaving it out; the rows on
    // empty variables depend on that.
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return environment;
}

// This program run again in `variables` alone: what LC_CTYPE and the C library's character
// encoding are once preferUtf8Characters() has run and the locale is taken from the
// environment, as Qt takes it.
QString charactersIn(const QStringList &variables)
{
    QProcess run;
    run.setProcessEnvironment(environmentOf(variables));
    // The path is known only while a QCoreApplication exists, which main() creates before it runs
    // the tests.
    run.start(QCoreApplication::applicationFilePath(), {QLatin1String(charactersArgument)});
    // A child that does not start, runs past ten seconds or exits with an error gives a text no
    // row expects, so the comparison fails and shows what the child wrote to its error output.
    if (!run.waitForFinished(10000) || run.exitCode() != 0)
        return u"failed: "_s + QString::fromLocal8Bit(run.readAllStandardError());
    return QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
}

} // namespace

void LanguagesTest::tag_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");

    QTest::newRow("language and territory") << u"de_DE"_s << u"de-DE"_s;
    QTest::newRow("codeset") << u"de_DE.UTF-8"_s << u"de-DE"_s;
    QTest::newRow("other codeset") << u"zh_CN.GB18030"_s << u"zh-CN"_s;
    QTest::newRow("language alone") << u"pt"_s << u"pt"_s;
    QTest::newRow("three-letter language") << u"ast_ES.UTF-8"_s << u"ast-ES"_s;
    QTest::newRow("numeric region") << u"es_419.UTF-8"_s << u"es-419"_s;
    // Case is set for each part, whatever was written: the language goes to lower case and the
    // territory to upper.
    QTest::newRow("case as written wrong") << u"EN_us.utf8"_s << u"en-US"_s;
    // The modifier comes last in a locale name, but a script belongs between language and region
    // in a tag, so the parts change order.
    QTest::newRow("latin modifier is a script") << u"sr_RS@latin"_s << u"sr-Latn-RS"_s;
    QTest::newRow("modifier after codeset") << u"sr_RS.UTF-8@latin"_s << u"sr-Latn-RS"_s;
    QTest::newRow("modifier without territory") << u"sr@latin"_s << u"sr-Latn"_s;
    QTest::newRow("cyrillic") << u"uz_UZ.UTF-8@cyrillic"_s << u"uz-Cyrl-UZ"_s;
    QTest::newRow("devanagari") << u"ks_IN@devanagari"_s << u"ks-Deva-IN"_s;
    // Unlike a script, a variant goes after the region.
    QTest::newRow("valencia is a variant") << u"ca_ES.UTF-8@valencia"_s << u"ca-ES-valencia"_s;
    QTest::newRow("euro says nothing") << u"de_DE@euro"_s << u"de-DE"_s;
    QTest::newRow("already a tag") << u"en-GB"_s << u"en-GB"_s;
    // A four-letter second part is kept as a script, and the territory is then the third part.
    QTest::newRow("Qt's form with a script") << u"zh_Hant_TW"_s << u"zh-Hant-TW"_s;
    QTest::newRow("surrounding blanks") << u" fr_FR "_s << u"fr-FR"_s;
    // From here on the names hold no language; the answer is an empty string, not a default. The
    // default comes in only when a whole environment is read.
    QTest::newRow("C") << u"C"_s << QString();
    QTest::newRow("C.UTF-8") << u"C.UTF-8"_s << QString();
    QTest::newRow("C.utf8") << u"C.utf8"_s << QString();
    QTest::newRow("POSIX") << u"POSIX"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("a word") << u"german"_s << QString();
    QTest::newRow("digits") << u"12_DE"_s << QString();
    QTest::newRow("only a codeset") << u".UTF-8"_s << QString();
}

void LanguagesTest::tag()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QCOMPARE(common::languageTag(name), tag);
}

void LanguagesTest::fromEnvironment_data()
{
    // Variables as name=value, separated by spaces; the languages pages get.
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QStringList>("languages");

    // The fallback expected wherever the variables yield no language at all.
    const QStringList enUS{u"en-US"_s};
    QTest::newRow("nothing set") << QString() << enUS;
    QTest::newRow("LANG=C.UTF-8") << u"LANG=C.UTF-8"_s << enUS;
    QTest::newRow("LANG=C") << u"LANG=C"_s << enUS;
    QTest::newRow("LANG=POSIX") << u"LANG=POSIX"_s << enUS;
    QTest::newRow("LANG set empty") << u"LANG="_s << enUS;
    QTest::newRow("LANG") << u"LANG=de_DE.UTF-8"_s << QStringList{u"de-DE"_s};
    QTest::newRow("LC_MESSAGES over LANG")
        << u"LANG=de_DE.UTF-8 LC_MESSAGES=fr_FR.UTF-8"_s << QStringList{u"fr-FR"_s};
    QTest::newRow("LC_ALL over LC_MESSAGES")
        << u"LANG=de_DE.UTF-8 LC_MESSAGES=fr_FR.UTF-8 LC_ALL=zh_CN.UTF-8"_s
        << QStringList{u"zh-CN"_s};
    // The first variable set decides even when it names no language: LC_ALL=C hides the German in
    // LANG, and the fallback is told.
    QTest::newRow("LC_ALL=C over a language in LANG")
        << u"LANG=de_DE.UTF-8 LC_ALL=C"_s << enUS;
    QTest::newRow("empty LC_ALL is not set") << u"LC_ALL= LANG=de_DE.UTF-8"_s
                                             << QStringList{u"de-DE"_s};
    QTest::newRow("other categories say nothing")
        << u"LC_TIME=de_DE.UTF-8 LC_NUMERIC=de_DE.UTF-8 LANG=C.UTF-8"_s << enUS;
    // The locale's own language is not added at the end: fr-FR is missing from the result.
    QTest::newRow("LANGUAGE is the whole list, in its order")
        << u"LANGUAGE=sr@latin:de_DE:en LANG=fr_FR.UTF-8"_s
        << QStringList{u"sr-Latn"_s, u"de-DE"_s, u"en"_s};
    QTest::newRow("LANGUAGE over LC_ALL")
        << u"LANGUAGE=pt_BR LC_ALL=de_DE.UTF-8"_s << QStringList{u"pt-BR"_s};
    QTest::newRow("LANGUAGE with C.UTF-8")
        << u"LANGUAGE=en_GB:en LANG=C.UTF-8"_s << QStringList{u"en-GB"_s, u"en"_s};
    // Duplicates are judged by the finished tag, not by the text: de_DE.UTF-8, de_DE and
    // de_DE@euro all become de-DE, and the first place is kept.
    QTest::newRow("duplicates dropped, order kept")
        << u"LANGUAGE=de_DE.UTF-8:en:de_DE:de_DE@euro:en"_s << QStringList{u"de-DE"_s, u"en"_s};
    QTest::newRow("empty entries and C in LANGUAGE skipped")
        << u"LANGUAGE=:C:nl_NL::"_s << QStringList{u"nl-NL"_s};
    // Unlike LC_ALL=C, a LANGUAGE without a usable entry does not end the search; LANG is still
    // read.
    QTest::newRow("LANGUAGE naming nothing leaves it to the locale")
        << u"LANGUAGE=C LANG=it_IT.UTF-8"_s << QStringList{u"it-IT"_s};
    QTest::newRow("LANGUAGE and locale naming nothing") << u"LANGUAGE=C LANG=C.UTF-8"_s << enUS;
}

void LanguagesTest::fromEnvironment()
{
    QFETCH(QString, variables);
    QFETCH(QStringList, languages);
    // Skipping empty parts turns the empty string of "nothing set" into no variables instead of
    // one without a name. As spaces separate the variables, no value in the table can contain one.
    QCOMPARE(common::preferredLanguages(environmentOf(variables.split(u' ', Qt::SkipEmptyParts))),
             languages);
}

void LanguagesTest::header_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("header");

    QTest::newRow("one") << QStringList{u"en-US"_s} << u"en-US"_s;
    // The first tag has no weight, which HTTP reads as 1; each later one gets 0.1 less.
    QTest::newRow("three") << QStringList{u"sr-Latn-RS"_s, u"de"_s, u"en"_s}
                           << u"sr-Latn-RS,de;q=0.9,en;q=0.8"_s;
    QStringList twelve;
    // Makes the twelve made-up tags "la" to "ll".
    for (int i = 0; i < 12; ++i)
        twelve << u"l%1"_s.arg(QChar(u'a' + i));
    // The tenth tag, lj, reaches 0.1. One more step would give lk a weight of 0, which in HTTP
    // means not acceptable, so the rest stay at 0.1.
    QTest::newRow("no weight below 0.1")
        << twelve << u"la,lb;q=0.9,lc;q=0.8,ld;q=0.7,le;q=0.6,lf;q=0.5,lg;q=0.4,lh;q=0.3,"
                     "li;q=0.2,lj;q=0.1,lk;q=0.1,ll;q=0.1"_s;
}

void LanguagesTest::header()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, header);
    QCOMPARE(common::acceptLanguage(tags), header);
}

// Without it Qt 6.8 and later write four lines at start where the locale names no UTF-8
// encoding, and switch to one all the same.
void LanguagesTest::charactersInUtf8_data()
{
    QTest::addColumn<QStringList>("variables");
    // "-" stands for an LC_CTYPE that is not set in the child once preferUtf8Characters() has run.
    QTest::addColumn<QString>("characters"); // LC_CTYPE, then the encoding

    QTest::newRow("nothing set") << QStringList{} << u"C.UTF-8 UTF-8"_s;
    QTest::newRow("C") << QStringList{u"LANG=C"_s} << u"C.UTF-8 UTF-8"_s;
    // An LC_CTYPE that is set but names no UTF-8 encoding is replaced, not kept.
    QTest::newRow("POSIX in LC_CTYPE") << QStringList{u"LC_CTYPE=POSIX"_s} << u"C.UTF-8 UTF-8"_s;
    QTest::newRow("C.UTF-8 already") << QStringList{u"LANG=C.UTF-8"_s} << u"- UTF-8"_s;
    // LC_ALL outranks LC_CTYPE, so it is left to decide and LC_CTYPE stays unset. The encoding is
    // the C library's name for plain ASCII.
    QTest::newRow("LC_ALL is the user's word")
        << QStringList{u"LC_ALL=C"_s} << u"- ANSI_X3.4-1968"_s;
}

void LanguagesTest::charactersInUtf8()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, characters);
    QCOMPARE(charactersIn(variables), characters);
}

int main(int argc, char *argv[])
{
    // Handled before QCoreApplication is constructed, because Qt sets the locale there and may
    // switch to UTF-8 by itself, which would hide what preferUtf8Characters() did.
    if (argc == 2 && qstrcmp(argv[1], charactersArgument) == 0) {
        common::preferUtf8Characters();
        // A program starts in the "C" locale whatever its environment says. This call reads the
        // variables, so it has to come after they were changed and before nl_langinfo() is asked.
        std::setlocale(LC_ALL, "");
        const char *type = std::getenv("LC_CTYPE");
        std::printf("%s %s\n", type ? type : "-", nl_langinfo(CODESET));
        return 0;
    }
    QCoreApplication application(argc, argv);
    LanguagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languages.moc"
