// The answers that concern TLS: which hosts the pins name (their HSTS policies are dropped),
// and a server that asks for a client certificate: one line, and the reason of its failed
// loads, for that host and port only.
#include "browser/pageanswers.h"
#include "logrecorder.h"

#include <QTest>

using browser::PageAnswers;

class PageAnswersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pinsNameTheirHosts_data();
    void pinsNameTheirHosts();
    void aClientCertificateIsRefusedInOneLine();
};

void PageAnswersTest::pinsNameTheirHosts_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("name") << QStringList{QStringLiteral("nas.example:8443")}
                          << QStringList{QStringLiteral("nas.example")};
    QTest::newRow("one host at two ports, any case")
        << QStringList{QStringLiteral("LocalHost:8443"), QStringLiteral("localhost:443")}
        << QStringList{QStringLiteral("localhost")};
    QTest::newRow("addresses") << QStringList{QStringLiteral("[fe80::1]:8443"), QStringLiteral("10.0.0.2:443")}
                               << QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("fe80::1")};
}

void PageAnswersTest::pinsNameTheirHosts()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, hosts);
    PageAnswers answers;
    int told = 0;
    QObject::connect(&answers, &PageAnswers::certificatePinsChanged, &answers, [&] { ++told; });
    QHash<QString, QString> pins;
    for (const QString &key : keys)
        pins.insert(key, QStringLiteral("AB:CD"));
    answers.setCertificatePins(pins);
    QStringList named = answers.pinnedHosts();
    named.sort();
    QCOMPARE(named, hosts);
    QCOMPARE(told, 1);
}

void PageAnswersTest::aClientCertificateIsRefusedInOneLine()
{
    LogRecorder log;
    PageAnswers answers;
    auto now = browser::LogLimit::Clock::now();
    answers.setClock([&] { return now; });
    // A certificate refused just before does not hold back the line of a site's ask.
    browser::CertificateProblem problem;
    problem.hostPort = QStringLiteral("other.example:443");
    problem.description = QStringLiteral("the certificate is not trusted");
    QVERIFY(!answers.certificate(problem));
    const QUrl site(QStringLiteral("https://intranet.example:8443/status"));
    QCOMPARE(answers.failureOf(site), QString());
    // Asked at every load: one line.
    for (int load = 0; load < 3; ++load)
        answers.clientCertificateRefused(site);
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines.last(), QStringLiteral("torvelle: intranet.example:8443 asked for a client "
                                              "certificate; none is given"));
    const QString why = QStringLiteral("the site asked for a client certificate, and none is given");
    QCOMPARE(answers.failureOf(QUrl(QStringLiteral("https://intranet.example:8443/other"))), why);
    // Another port, another site: no reason of that one's.
    QCOMPARE(answers.failureOf(QUrl(QStringLiteral("https://intranet.example/"))), QString());
    // Another site a minute later gets its line.
    now += std::chrono::minutes(1);
    answers.clientCertificateRefused(QUrl(QStringLiteral("https://third.example/")));
    QCOMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines.last(), QStringLiteral("torvelle: third.example:443 asked for a client certificate; none is given"));
    QCOMPARE(answers.failureOf(QUrl(QStringLiteral("https://third.example/x"))), why);
}

QTEST_GUILESS_MAIN(PageAnswersTest)
#include "tst_pageanswers.moc"
