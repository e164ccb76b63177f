// On a Wayland desktop without an X server (run under a headless weston): the window runs,
// keeps the stored position instead of writing one it cannot know, survives a maximize
// request, says once what it leaves out and never asks for an opacity Wayland does not have.
#include "browsertestmain.h"
#include "formrun.h"
#include "logrecorder.h"
#include "testfiles.h"
#include "sizelog.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include "browser/engine/engine.h"
#include "browser/engine/profile.h"
#include <QWindow>
#include <QtTest>

#include <QProcess>

// An engine whose pages are X11 windows (WebKitGTK's): on Wayland alone the app does not
// start, and says why in one line.
class TestRefusedOnWaylandAlone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theStartIsRefusedInOneLine()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QVERIFY(environment.contains(QStringLiteral("WAYLAND_DISPLAY")));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(folder.path());
        app.start(QStringLiteral(TORVELLE_EXECUTABLE));
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QList<QByteArray> lines = app.readAllStandardError().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("torvelle: ") && lines.first().contains("X11"),
                 lines.first().constData());
        QVERIFY(app.readAllStandardOutput().isEmpty());
    }
};

namespace {

QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
    previousHandler(type, context, message);
}


} // namespace

class TestWaylandOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName().startsWith(QLatin1String("wayland")),
                 qPrintable(QGuiApplication::platformName()));
        m_profile = browser::engine::Profile::createPrivate(this);
        previousHandler = qInstallMessageHandler(recordWarnings);
    }

    void positionKeptMaximizeSurvivedOneLine()
    {
        QTemporaryDir dir;
        const QByteArray form = "[Form]\r\nTop=123\r\nLeft=456\r\nHeight=449\r\nWidth=625\r\n";
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        QVERIFY(testfiles::writeFile(path, form + "[TXT]\r\n1=old.example\r\n"));
        warnings.clear();
        LogRecorder log;

        FormRun run(dir.path(), m_profile);
        SizeLog sizeLog;
        run.form.installEventFilter(&sizeLog);
        QVERIFY(run.create());
        QVERIFY(QTest::qWaitForWindowExposed(&run.form));
        const QSize own = run.form.size();
        QCOMPARE(run.edit(1)->text(), QStringLiteral("old.example"));

        // What the maximize button of Qt's own Wayland title bar does. weston answers with
        // the maximized size and ends a client that does not take it.
        sizeLog.sizes.clear();
        run.form.windowHandle()->setWindowStates(Qt::WindowMaximized);
        QTRY_VERIFY_WITH_TIMEOUT(!sizeLog.sizes.isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(run.form.size(), own, 10000);
        QTRY_VERIFY(!(run.form.windowHandle()->windowStates() & Qt::WindowMaximized));
        QCOMPARE(run.form.minimumSize(), own);
        QCOMPARE(run.form.maximumSize(), own);

        run.edit(1)->setText(QStringLiteral("new.example"));
        QVERIFY(run.close());
        const QByteArray saved = testfiles::readFile(path);
        QVERIFY2(saved.startsWith(form), saved.constData());
        QVERIFY(saved.contains("1=new.example"));

        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains(QLatin1String("Wayland")),
                 qPrintable(log.lines.first()));
        for (const QString &warning : std::as_const(warnings))
            QVERIFY2(!warning.contains(QLatin1String("opacity")), qPrintable(warning));
    }

private:
    browser::engine::Profile *m_profile = nullptr;
};

int main(int argc, char *argv[])
{
    if (browser::engine::runsOnWaylandAlone())
        return testsupport::runBrowserTest<TestWaylandOnly>(argc, argv);
    QCoreApplication application(argc, argv);
    TestRefusedOnWaylandAlone test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland_only.moc"
