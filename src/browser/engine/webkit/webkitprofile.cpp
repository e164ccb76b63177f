#include "browser/engine/webkit/webkitprofile.h"

#include "common/languages.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <vector>

#include <webkit2/webkit2.h>

namespace browser::engine {

namespace {

// The user's languages, for Accept-Language, navigator.languages and Intl. By itself WebKit
// takes them from the C library's locale, and tells pages "C" under C.UTF-8, a language tag
// Intl refuses.
void setLanguages(WebKitWebContext *context)
{
    const QStringList tags = common::preferredLanguages();
    QList<QByteArray> bytes;
    std::vector<const char *> list;
    for (const QString &tag : tags)
        bytes << tag.toLatin1();
    for (const QByteArray &tag : std::as_const(bytes))
        list.push_back(tag.constData());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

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
    setLanguages(m_context);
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
