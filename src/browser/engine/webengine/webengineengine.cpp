// Qt WebEngine set up for the process: lower memory, a quiet start, Qt's own boxes.
#include "browser/engine/engine.h"

#include "browser/engine/webengine/sandboxcheck.h"
#include "common/childoutput.h"
#include "common/languages.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <algorithm>

#include <unistd.h>

namespace browser::engine {

namespace {

void setUnlessSet(const char *name, const QByteArray &value)
{
    // What the user has set in the environment wins.
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

// Adds a Chromium switch to the user's QTWEBENGINE_CHROMIUM_FLAGS, unless it is there.
void addFlag(const char *flag)
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.split(' ').contains(flag))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + ' ' + flag).trimmed());
}

// Whether the user's QTWEBENGINE_CHROMIUM_FLAGS already hold a switch `name` (with a value).
bool hasSwitch(const QByteArray &name)
{
    const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
    return std::any_of(flags.cbegin(), flags.cend(), [&name](const QByteArray &flag) {
        return flag == name || flag.startsWith(name + '=');
    });
}

// What Qt prints at every start because there is no OpenGL: expected, and alarming to read.
// Only these exact lines at their own level; anything else still gets through.
bool isKnownStartupNoise(QtMsgType type, const QString &message)
{
    if (type != QtWarningMsg)
        return false;
    if (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")))
        return true;
    // From Qt 6.8 on the engine probes OpenGL and then Vulkan for the GPU's vendor at start.
    static const QStringList known = {
        QStringLiteral("No suitable graphics backend found"),
        QStringLiteral("QRhiGles2: Failed to create temporary context"),
        QStringLiteral("QXcbIntegration: Cannot create platform offscreen surface, neither GLX nor EGL are enabled"),
        QStringLiteral("QRhiGles2: Failed to create context"),
        QStringLiteral("Failed to create Vulkan instance: -9"),
        QStringLiteral("Failed to create platform Vulkan instance"),
        QStringLiteral("Unable to detect GPU vendor."),
        // Qt 6.11's probe.
        QStringLiteral("Failed to create RHI for backend: OpenGL"),
        QStringLiteral("GPUInfo not initialized on GpuInfoUpdate"),
    };
    return known.contains(message.trimmed());
}

QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isKnownStartupNoise(type, message))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

void silenceStartupNoise()
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        return;
    // The engine's configuration dump at start (a debug message from Qt 6.8 on, off anyway).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(quietHandler);
}

} // namespace

// Settings that take the panes' memory from about 318 to under 200 MiB (figures and what was
// tried and left out: docs/figures.md): the views' inner Qt Quick scene drawn in software,
// no OpenGL context opened for nothing, and no zygote for unsandboxed helpers, which never
// start here (the network service and the GPU thread run in this process). The sandbox stays
// on: renderers still come from the sandboxed zygote.
// Also keeps the harmless start-up lines that these settings cause off the terminal, unless
// the user asks for logging (QT_LOGGING_RULES), and keeps dialogs to Qt's own, which the
// panes can turn down before they show.
void prepare()
{
    // Before the zygote and renderers: their stderr lines are not Torvelle's.
    common::drainChildOutput();
    setUnlessSet("QT_QUICK_BACKEND", "software");
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    addFlag("--no-unsandboxed-zygote");
    // Chromium holds a loaded page's first frame back until something contentful is drawn,
    // 0.5 s at most, and drops clicks and keys meanwhile: on a page of colours and empty
    // fields, a click right after each load was lost. The frame is still held; the input
    // goes through, as on WebKitGTK.
    addFlag("--allow-pre-commit-input");
    // Intl's default locale in pages is the engine's own language, by itself the bare
    // language of Qt's locale ("en" for C.UTF-8, "sr" for sr_RS@latin): the user's first
    // one, as navigator.language (the profile tells the rest, webengineprofile.cpp).
    if (!hasSwitch("--lang"))
        addFlag(("--lang=" + common::preferredLanguages().constFirst().toLatin1()).constData());
    silenceStartupNoise();
    // Chromium's network layer logs an error line at every load of a page whose certificate
    // it turns down, also when a pin then lets the page in; the pane says what matters once.
    // Only fatal lines, unless the user asks for logging.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES") && !flags.contains("--log-level")
        && !flags.contains("--enable-logging"))
        addFlag("--log-level=3");
    // A box the engine opens for a page (its colour picker) is turned down by the pane when
    // Qt is about to show it (the view turns it down); a native box of the desktop would be on the
    // screen before that. Torvelle's own message and login boxes have no native form here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt::AA_ShareOpenGLContexts needs no call here: Qt WebEngine sets it itself before the
    // application object is made.
}

QString ownArgumentsMarker()
{
    return QStringLiteral("--webEngineArgs");
}

QString startRefusal(const QStringList &arguments)
{
    return startRefusal(geteuid(), QProcessEnvironment::systemEnvironment(), arguments);
}

QString start()
{
    return {};
}

bool runsOnWaylandAlone()
{
    return true;
}

void setPointerHidden(bool)
{
    // The views are Qt widgets: Qt's override cursor covers them.
}

QString description()
{
    return QStringLiteral("Qt WebEngine %1: Chromium %2, security fixes up to Chromium %3")
        .arg(QLatin1String(qWebEngineVersion()), QLatin1String(qWebEngineChromiumVersion()),
             QLatin1String(qWebEngineChromiumSecurityPatchVersion()));
}

} // namespace browser::engine
