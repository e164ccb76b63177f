#include "slots/browsersetup.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace refresh {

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
// tried and left out: README, "Figures"): the views' inner Qt Quick scene drawn in software,
// no OpenGL context opened for nothing, and no zygote for unsandboxed helpers, which never
// start here (the network service and the GPU thread run in this process). The sandbox stays
// on: renderers still come from the sandboxed zygote.
void prepareBrowserEngine()
{
    setUnlessSet("QT_QUICK_BACKEND", "software");
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    addFlag("--no-unsandboxed-zygote");
    silenceStartupNoise();
    // A box the engine opens for a page (its colour picker) is turned down by the pane when
    // Qt is about to show it (Pane::turnDown); a native box of the desktop would be on the
    // screen before that. Torvelle's own message and login boxes have no native form here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt::AA_ShareOpenGLContexts needs no call here: Qt WebEngine sets it itself before the
    // application object is made.
}

QWebEngineProfile *persistentProfile()
{
    // Parented to the application, so it goes after every page that uses it: the panes
    // are gone before the application object.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QStringLiteral("torvelle"), QCoreApplication::instance());
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest *download) { download->cancel(); });
    }
    return profile;
}

} // namespace refresh
