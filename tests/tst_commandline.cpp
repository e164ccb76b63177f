// The command line: --version and --help answer without a display or the engine, Qt's and the
// engine's own arguments pass, anything else is refused with one line and status 2.
#include "app/commandline.h"
#include "slots/engine/engine.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reading_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: the window runs
        QTest::newRow("none") << QStringList{} << -1;
        QTest::newRow("version") << QStringList{"--version"} << 0;
        QTest::newRow("short version") << QStringList{"-v"} << 0;
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("short help") << QStringList{"-h"} << 0;
        QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2;
        QTest::newRow("a bare word") << QStringList{"example.com"} << 2;
        QTest::newRow("Qt's platform option") << QStringList{"-platform", "xcb"} << -1;
        QTest::newRow("Qt's option, two dashes") << QStringList{"--style", "fusion"} << -1;
        QTest::newRow("Qt's option with =") << QStringList{"-style=fusion", "-reverse"} << -1;
        // The value of Qt's option is not read as an argument of Torvelle's.
        QTest::newRow("value that looks unknown") << QStringList{"-qwindowtitle", "--x"} << -1;
        QTest::newRow("engine arguments")
            << QStringList{"--webEngineArgs", "--no-sandbox", "--whatever"} << -1;
        QTest::newRow("unknown before engine arguments")
            << QStringList{"--nope", "--webEngineArgs", "--no-sandbox"} << 2;
        QTest::newRow("version after engine arguments is theirs")
            << QStringList{"--webEngineArgs", "--version"} << -1;
        QTest::newRow("first one decides") << QStringList{"--help", "--nope"} << 0;
    }

    void reading()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const app::CommandLineOutcome outcome =
                app::readCommandLine(QStringList{"torvelle"} + arguments);
        if (status < 0) {
            QCOMPARE(outcome.action, app::CommandLineOutcome::Action::Run);
            return;
        }
        QCOMPARE(outcome.action, app::CommandLineOutcome::Action::Exit);
        QCOMPARE(outcome.exitStatus, status);
        QCOMPARE(outcome.refusal.isEmpty(), status == 0);
        QCOMPARE(outcome.output.isEmpty(), status != 0);
    }

    // The executable itself: no display, no engine started, nothing else on stderr.
    void executable_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        // The engine built in, and the version it runs with.
        QTest::newRow("version") << "--version" << 0 << refresh::engine::description().toUtf8();
        QTest::newRow("help") << "--help" << 0 << QByteArray("--version");
        QTest::newRow("unknown") << "--frobnicate" << 2 << QByteArray("torvelle: ");
    }

    void executable()
    {
        QFETCH(QString, argument);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "QTWEBENGINE_DISABLE_SANDBOX"})
            environment.remove(QString::fromLatin1(name));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TORVELLE_EXECUTABLE), {argument});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (status == 0) {
            QVERIFY2(out.contains(expected), out.constData());
            QVERIFY2(err.isEmpty(), err.constData());
            if (argument == QLatin1String("--version")) {
                QVERIFY(out.contains(QByteArray("Qt ") + qVersion()));
            }
        } else {
            QVERIFY(out.isEmpty());
            const QList<QByteArray> lines = err.trimmed().split('\n');
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(expected), err.constData());
            QVERIFY(lines.first().contains(argument.toLocal8Bit()));
        }
    }

    // Qt would abort (status 134, five lines); the run says which display and why, in one
    // line, and writes nothing.
    void unopenableDisplayIsOneLine()
    {
        QTemporaryDir dir;
        const QString executable = dir.filePath(QStringLiteral("torvelle"));
        QVERIFY(QFile::copy(QStringLiteral(TORVELLE_EXECUTABLE), executable));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":123"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(executable, {});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("torvelle: cannot open the X display :123: no X server answers there\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("dot.ini"))));
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
