// The languages a page is told, whatever the locale: navigator.language, the Accept-Language
// header and Intl's default locale come from the user's locale, and where it names no
// language (C.UTF-8, the default of minimal Debian systems, or nothing set) a page is still
// told a real one. The engine reads the locale as it starts, so each row starts this program
// again with the row's environment, and that run reports what its page saw.
#include "browsertestmain.h"
#include "httpserver.h"
#include "testpages.h"

#include "browser/engine/capabilities.h"
#include "browser/pane.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>

using httptest::HttpServer;
using namespace Qt::StringLiterals;

namespace {

constexpr char reportArgument[] = "--report-languages";

// This program's environment before the engine's set-up added to it (a language among the
// rest): each run starts from it.
QProcessEnvironment &startEnvironment()
{
    static QProcessEnvironment environment;
    return environment;
}

// What the page sees, in window.report.
const QByteArray reportingPage = testpages::withBody(u"languages"_s, R"(
<script>
const report = {language: navigator.language, languages: Array.from(navigator.languages)};
try {
    report.date = new Intl.DateTimeFormat().format(new Date(Date.UTC(2024, 0, 31, 12)));
    report.number = new Intl.NumberFormat().format(1234.5);
    report.locale = new Intl.DateTimeFormat().resolvedOptions().locale;
    // As dashboards do; a tag Intl refuses throws here.
    report.numberInLanguage = new Intl.NumberFormat(navigator.languages).format(1234.5);
} catch (e) {
    report.error = String(e);
}
window.report = report;
</script>)");

// The run of this program in a row's environment: loads the page as the app would (the
// persistent profile) and prints window.report as one line of JSON.
int reportLanguages(int argc, char *argv[], const QString &address)
{
    common::preferUtf8Characters();
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    browser::Pane pane;
    pane.resize(400, 300);
    pane.show();
    if (!testpages::navigateAndWait(pane, address))
        return 2;
    const QVariant report = testpages::evaluate(pane, u"JSON.stringify(window.report)"_s);
    if (!report.isValid())
        return 3;
    std::fputs(qPrintable(report.toString() + u'\n'), stdout);
    return 0;
}

// The tags of an Accept-Language value, without their weights.
QStringList tagsOf(const QByteArray &acceptLanguage)
{
    QStringList tags;
    for (const QByteArray &item : acceptLanguage.split(','))
        tags << QString::fromLatin1(item.split(';').first().trimmed());
    return tags;
}

QByteArray acceptLanguageOf(const httptest::Request &request)
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Accept-Language", Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

} // namespace

class WebLanguageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aPageIsToldTheLocalesLanguages_data();
    void aPageIsToldTheLocalesLanguages();

private:
    HttpServer m_server;
};

void WebLanguageTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.serveHtml(u"/languages"_s, reportingPage);
}

void WebLanguageTest::aPageIsToldTheLocalesLanguages_data()
{
    // Variables as name=value, separated by spaces; besides them no locale variable is set.
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QStringList>("languages"); // navigator.languages, Accept-Language
    QTest::addColumn<QString>("number");        // 1234.5 as Intl writes it
    // Whether the C library surely has the locale: where it has not, GTK says so on stderr.
    QTest::addColumn<bool>("quiet");

    QTest::newRow("LANG=C.UTF-8") << u"LANG=C.UTF-8"_s << QStringList{u"en-US"_s} << u"1,234.5"_s
                                  << true;
    QTest::newRow("nothing set") << QString() << QStringList{u"en-US"_s} << u"1,234.5"_s << true;
    QTest::newRow("LANG=de_DE.UTF-8") << u"LANG=de_DE.UTF-8"_s << QStringList{u"de-DE"_s}
                                      << u"1.234,5"_s << false;
    QTest::newRow("LANGUAGE over LANG")
        << u"LANGUAGE=fr_FR:sr@latin LANG=de_DE.UTF-8"_s
        << QStringList{u"fr-FR"_s, u"sr-Latn"_s} << u"1\u202f234,5"_s << false;
}

void WebLanguageTest::aPageIsToldTheLocalesLanguages()
{
    QFETCH(QString, variables);
    QFETCH(QStringList, languages);
    QFETCH(QString, number);
    QFETCH(bool, quiet);
    QProcessEnvironment environment = startEnvironment();
    for (const QString &name : environment.keys()) {
        if (name == u"LANG" || name == u"LANGUAGE" || name.startsWith(u"LC_"))
            environment.remove(name);
    }
    for (const QString &variable : variables.split(u' ', Qt::SkipEmptyParts))
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    m_server.clearRequests();

    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(reportArgument), m_server.url(u"/languages"_s).toString()});
    QVERIFY(run.waitForStarted());
    if (!run.waitForFinished(60000)) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run did not end within a minute");
    }
    QString errors = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             qPrintable(u"exit code %1: "_s.arg(run.exitCode()) + errors));
    // Quiet, as the app is: nothing on stderr but what the test's own sandbox setting says.
    errors.remove(u"Sandboxing disabled by user.\n"_s);
    if (quiet)
        QCOMPARE(errors, QString());

    const QByteArray output = run.readAllStandardOutput();
    const QJsonObject report = QJsonDocument::fromJson(output).object();
    QVERIFY2(!report.isEmpty(), output.constData());
    QVERIFY2(!report.contains(u"error"), output.constData());
    QCOMPARE(report.value(u"language").toString(), languages.first());
    // An engine may tell pages the first language only (less to fingerprint); the header
    // has them all.
    const QStringList told = browser::engine::capabilities().pagesReadEveryLanguage
            ? languages : QStringList{languages.first()};
    QCOMPARE(report.value(u"languages").toVariant().toStringList(), told);
    QCOMPARE(report.value(u"locale").toString(), languages.first());
    QCOMPARE(report.value(u"number").toString(), number);
    QCOMPARE(report.value(u"numberInLanguage").toString(), number);
    QVERIFY2(report.value(u"date").toString().contains(u"2024"), output.constData());

    const QList<httptest::Request> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    const QByteArray acceptLanguage = acceptLanguageOf(requests.first());
    QCOMPARE(tagsOf(acceptLanguage), languages);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], reportArgument) == 0)
        return reportLanguages(argc, argv, QString::fromLocal8Bit(argv[2]));
    startEnvironment() = QProcessEnvironment::systemEnvironment();
    return testsupport::runBrowserTest<WebLanguageTest>(argc, argv);
}

#include "tst_web_language.moc"
