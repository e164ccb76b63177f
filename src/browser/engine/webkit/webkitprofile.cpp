#include "browser/engine/webkit/webkitprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <webkit2/webkit2.h>

namespace browser::engine {

namespace {

// Nothing is saved: a download is cancelled the moment it starts.
void refuseDownload(WebKitWebContext *, WebKitDownload *download, gpointer)
{
    webkit_download_cancel(download);
}

WebKitWebContext *newContext(const QString &dataDir, const QString &cacheDir)
{
    if (dataDir.isEmpty())
        return webkit_web_context_new_ephemeral();
    QDir().mkpath(dataDir);
    QDir().mkpath(cacheDir);
    WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
        "base-data-directory", QFile::encodeName(dataDir).constData(),
        "base-cache-directory", QFile::encodeName(cacheDir).constData(), nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager),
        QFile::encodeName(dataDir + QStringLiteral("/cookies.sqlite")).constData(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

} // namespace

WebKitProfile::WebKitProfile(const QString &dataDir, const QString &cacheDir, QObject *parent)
    : Profile(parent)
    , m_context(newContext(dataDir, cacheDir))
{
    // Before any web process exists: pages run in bubblewrap, as Chromium's do in its sandbox.
    webkit_web_context_set_sandbox_enabled(m_context, TRUE);
    // Each load is a fresh one: no page cache or back-forward memory to keep.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(m_context, "download-started", G_CALLBACK(refuseDownload), nullptr);
}

WebKitProfile::~WebKitProfile()
{
    g_object_unref(m_context);
}

Profile *Profile::persistent()
{
    static WebKitProfile *profile = new WebKitProfile(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/webkit"),
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/webkit"),
        QCoreApplication::instance());
    return profile;
}

Profile *Profile::createPrivate(QObject *parent)
{
    return new WebKitProfile(QString(), QString(), parent);
}

} // namespace browser::engine
