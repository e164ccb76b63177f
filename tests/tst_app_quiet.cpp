// The real executable on a page that asks for everything a page can ask for (camera,
// microphone, notifications, the position, full screen, sound and video), reloaded by its slots:
// stderr holds Torvelle's own lines and nothing else, whatever session bus and accessibility bus
// the desktop offers, or none.
#include "apprun.h"
#include "httpserver.h"
#include "privatebus.h"
#include "testfiles.h"
#include "xserver.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <optional>

using xserver::XServer;

namespace {

constexpr int endTimeoutMs = 20000;

// What the desktop offers the app to reach its session and its accessibility bus.
enum class Buses {
    Session,            // the session bus of the test run, as it is
    NoSessionBus,       // none: no address, no bus in the runtime folder (a service)
    SessionBusNowhere,  // an address where nothing listens
    BareSessionBus,     // a bus of its own that has no accessibility bus to give
    AccessibilityGone,  // the X server names an accessibility bus that has gone
    AccessibilityVariableGone, // so does AT_SPI_BUS_ADDRESS
};

// Two seconds of a tone, as a WAV file.
QByteArray tone()
{
    constexpr quint32 rate = 8000;
    QByteArray samples;
    for (quint32 i = 0; i < 2 * rate; ++i) {
        const auto value = qint16(6000 * std::sin(2 * M_PI * 440 * i / rate));
        samples.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    // Little-endian, as RIFF has it.
    const auto le = [](quint32 n, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((n >> (8 * i)) & 0xff));
        return out;
    };
    return "RIFF" + le(36 + quint32(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2)
        + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data"
        + le(quint32(samples.size()), 4) + samples;
}

// Asks for all of it at every load, then tells the server it got through ("<page>/asked").
const QByteArray askingPage = R"(<!DOCTYPE html><title>asks</title>
<audio autoplay src="/tone.wav"></audio>
<video autoplay muted src="/tone.wav"></video>
<video id="stream" autoplay muted></video><canvas id="canvas" width="16" height="16"></canvas>
<script>
const quietly = (promise) => { if (promise && promise.catch) promise.catch(() => {}); };
const media = navigator.mediaDevices;
if (media) {
    quietly(media.getUserMedia({audio: true, video: true}));
    quietly(media.getUserMedia({audio: true}));
    quietly(media.getUserMedia({video: true}));
    quietly(media.enumerateDevices());
}
if (window.Notification) {
    quietly(Notification.requestPermission());
    try { new Notification('asks'); } catch (e) {}
}
navigator.geolocation.getCurrentPosition(() => {}, () => {});
navigator.geolocation.watchPosition(() => {}, () => {});
try { quietly(document.documentElement.requestFullscreen()); } catch (e) {}
for (const element of document.querySelectorAll('audio, video'))
    quietly(element.play());
const canvas = document.getElementById('canvas');
if (canvas.captureStream)
    document.getElementById('stream').srcObject = canvas.captureStream(10);
fetch(location.pathname + '/asked');
</script>)";

// The lines of `output` that are not Torvelle's own.
QStringList foreignLines(const QString &output)
{
    QStringList lines = output.split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line's end
    QStringList foreign;
    for (const QString &line : std::as_const(lines)) {
        if (line.startsWith(QLatin1String("torvelle: ")))
            continue;
        // The tests turn Qt WebEngine's sandbox off in their own environment (they run as root),
        // and it says so once: the user's choice, not noise.
        if (line == QLatin1String("Sandboxing disabled by user.")
            && qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
            continue;
        foreign << line;
    }
    return foreign;
}

} // namespace

Q_DECLARE_METATYPE(Buses)

class AppQuietTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void onlyTorvellesLinesWhateverThePageAsks_data();
    void onlyTorvellesLinesWhateverThePageAsks();

private:
    httptest::HttpServer m_server;
};

void AppQuietTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.serveHtml(QStringLiteral("/upper"), askingPage);
    m_server.serveHtml(QStringLiteral("/lower"), askingPage);
    httptest::Response sound;
    sound.contentType = "audio/wav";
    sound.body = tone();
    m_server.serve(QStringLiteral("/tone.wav"), sound);
    m_server.serveHtml(QStringLiteral("/upper/asked"), "");
    m_server.serveHtml(QStringLiteral("/lower/asked"), "");
}

void AppQuietTest::onlyTorvellesLinesWhateverThePageAsks_data()
{
    QTest::addColumn<Buses>("buses");
    QTest::newRow("the session bus") << Buses::Session;
    QTest::newRow("no session bus") << Buses::NoSessionBus;
    QTest::newRow("a session bus where nothing listens") << Buses::SessionBusNowhere;
    QTest::newRow("a session bus without an accessibility bus") << Buses::BareSessionBus;
    QTest::newRow("an accessibility bus that has gone") << Buses::AccessibilityGone;
    QTest::newRow("AT_SPI_BUS_ADDRESS naming a bus that has gone") << Buses::AccessibilityVariableGone;
}

void AppQuietTest::onlyTorvellesLinesWhateverThePageAsks()
{
    QFETCH(Buses, buses);
    m_server.clearRequests();
    XServer x;
    QVERIFY(x.isOpen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(AppRun::install(dir.path()));
    const QByteArray base = m_server.url().toString().toLatin1();
    QVERIFY(testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                 "[TXT]\r\n1=" + base + "upper\r\n5=" + base + "lower\r\n"
                                 "[Time]\r\n1=2\r\n5=2\r\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<PrivateBus> bare;
    const QByteArray accessibilityBus = x.rootText("AT_SPI_BUS");
    bool accessibilityBusChanged = false;
    const auto restore = qScopeGuard([&] {
        if (accessibilityBusChanged)
            x.setRootText("AT_SPI_BUS", accessibilityBus);
    });
    switch (buses) {
    case Buses::Session:
        break;
    case Buses::NoSessionBus: {
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        break;
    }
    case Buses::SessionBusNowhere:
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        break;
    case Buses::BareSessionBus:
        bare.emplace();
        QVERIFY(!bare->address().isEmpty());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bare->address());
        break;
    case Buses::AccessibilityGone:
        // As the accessibility bus's launcher leaves it when its session ends without it.
        accessibilityBusChanged = true;
        x.setRootText("AT_SPI_BUS", "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("gone"))));
        break;
    case Buses::AccessibilityVariableGone:
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("gone")));
        break;
    }

    AppRun run(dir.path());
    run.process().setProcessEnvironment(environment);
    QVERIFY(run.start({QStringLiteral("--start")}));
    QVERIFY2(run.waitUntilUp(x), qPrintable(run.errors()));
    // Each pane's page asked for everything three times, and its sound was fetched.
    const auto asked = [&] {
        return m_server.requestCount(QStringLiteral("/upper/asked")) >= 3
            && m_server.requestCount(QStringLiteral("/lower/asked")) >= 3
            && m_server.requestCount(QStringLiteral("/tone.wav")) >= 1;
    };
    QVERIFY2(QTest::qWaitFor(asked, 60000),
             qPrintable(QStringLiteral("asked %1 and %2 times, the sound fetched %3 times")
                            .arg(m_server.requestCount(QStringLiteral("/upper/asked")))
                            .arg(m_server.requestCount(QStringLiteral("/lower/asked")))
                            .arg(m_server.requestCount(QStringLiteral("/tone.wav")))));
    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));

    const QStringList foreign = foreignLines(run.errors());
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(u'\n')));
    // What Torvelle refused is told, and only about the page.
    const QStringList lines = run.logLines();
    QVERIFY2(!lines.isEmpty(), "no permission was refused");
    const QString prefix = QStringLiteral("torvelle: http://%1: ").arg(m_server.hostAndPort());
    for (const QString &line : lines)
        QVERIFY2(line.startsWith(prefix), qPrintable(line));
}

QTEST_GUILESS_MAIN(AppQuietTest)
#include "tst_app_quiet.moc"
