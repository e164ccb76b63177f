// Children's stderr goes to a drain, this process's own stderr stays the user's: run in a
// process of its own, whose stderr the test reads.
#include "common/childoutput.h"
#include "common/log.h"

#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

constexpr char runArgument[] = "--run-children";

// The run: its own lines around a child's, which writes to both streams; then a child that
// writes more to stderr than a pipe holds, and must not wait for a reader.
int runChildren()
{
    common::drainChildOutput();
    common::logLine(QStringLiteral("before"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("echo child says >&2; echo child output")});
    if (!child.waitForFinished(20000))
        return 2;
    std::fputs("own stdio line\n", stderr);
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("head -c 1000000 /dev/zero | tr '\\0' x >&2")});
    if (!child.waitForFinished(20000))
        return 3;
    common::logLine(QStringLiteral("after"));
    return 0;
}

} // namespace

class ChildOutputTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void childrenAreQuietUnlessLoggingIsAsked_data();
    void childrenAreQuietUnlessLoggingIsAsked();
};

void ChildOutputTest::childrenAreQuietUnlessLoggingIsAsked_data()
{
    QTest::addColumn<QString>("variable"); // set for the run, as name=value; empty: none
    QTest::addColumn<bool>("childHeard");

    QTest::newRow("a plain run") << QString() << false;
    QTest::newRow("GLib's logging asked") << QStringLiteral("G_MESSAGES_DEBUG=all") << true;
    QTest::newRow("Qt's logging asked") << QStringLiteral("QT_LOGGING_RULES=*.debug=false") << true;
    QTest::newRow("WebKit's logging asked") << QStringLiteral("WEBKIT_DEBUG=Loading") << true;
}

void ChildOutputTest::childrenAreQuietUnlessLoggingIsAsked()
{
    QFETCH(QString, variable);
    QFETCH(bool, childHeard);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"G_MESSAGES_DEBUG", "QT_LOGGING_RULES", "WEBKIT_DEBUG"})
        environment.remove(QString::fromLatin1(name));
    if (!variable.isEmpty())
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(runArgument)});
    QVERIFY(run.waitForStarted());
    if (!run.waitForFinished(60000)) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run did not end within a minute");
    }
    QCOMPARE(run.exitCode(), 0);
    // What the children wrote on stdout is not touched.
    QCOMPARE(run.readAllStandardOutput(), QByteArray("child output\n"));

    const QByteArray errors = run.readAllStandardError();
    QByteArray own = errors;
    own.replace("child says\n", "");
    own.replace(QByteArray(1000000, 'x'), "");
    QCOMPARE(own, QByteArray("torvelle: before\nown stdio line\ntorvelle: after\n"));
    QCOMPARE(errors.contains("child says\n"), childHeard);
    QCOMPARE(errors.contains(QByteArray(1000000, 'x')), childHeard);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], runArgument) == 0) {
        QCoreApplication application(argc, argv);
        return runChildren();
    }
    QCoreApplication application(argc, argv);
    ChildOutputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_childoutput.moc"
