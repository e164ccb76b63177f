#include "slots/browsersetup.h"

#include <QCoreApplication>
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

} // namespace

// Memory of two panes with an ordinary page each, every resident page of the process tree
// counted once (bench_memory, Xvfb, Qt 6.4.2): 318 MiB with Qt's defaults. Kept:
//   QT_QUICK_BACKEND=software        the views' inner Qt Quick scene drawn in software;
//                                    the engine then runs without GPU (Qt turns it off):
//                                    318 -> 254 MiB
//   QT_XCB_GL_INTEGRATION=none       with nothing left that draws with OpenGL, Qt would
//                                    still open a shared OpenGL context at start and load
//                                    Mesa and LLVM for it: 254 -> 197 MiB
// Left out: --renderer-process-limit=1 (-7 MiB) puts both panes' pages in one renderer,
// so a page whose script never returns stops the other pane too, and a hung pane cannot
// even load a page of another site. No gain over the above: --disable-gpu (implied),
// --num-raster-threads=1, --disable-features=BackForwardCache, --disk-cache-size,
// --process-per-site (two sites stay two processes), MALLOC_ARENA_MAX=2. Not worth what
// they cost pages: --enable-low-end-device-mode (-2 MiB), --js-flags=--lite-mode (slower
// scripts). The sandbox stays on: --no-zygote and --single-process need it off.
void prepareBrowserEngine()
{
    setUnlessSet("QT_QUICK_BACKEND", "software");
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    // QTWEBENGINE_CHROMIUM_FLAGS is left as the user set it, and Qt::AA_ShareOpenGLContexts
    // needs no call here: Qt WebEngine sets it itself before the application object is made.
}

QWebEngineProfile *persistentProfile()
{
    // Parented to the application, so it goes after every page that uses it: the panes
    // are gone before the application object.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        Q_ASSERT(QCoreApplication::instance());
        profile = new QWebEngineProfile(QStringLiteral("torvelle"), QCoreApplication::instance());
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest *download) { download->cancel(); });
    }
    return profile;
}

} // namespace refresh
