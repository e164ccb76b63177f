#include "browser/engine/webkit/webkitprofile.h"

#include "browser/engine/webkit/hstsguard.h"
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

// WebKit frees what a page's earlier loads left behind (old documents' script objects, code,
// caches) only under memory pressure, which it counts against the machine's memory up to
// 3 GiB, every 30 s: a page refreshed every 5 s grows its web process by up to 130 MiB a
// minute, to 1.5 GiB before anything is freed. Against a limit of 320 MiB, every 10 s, the
// process frees some at a third of it and all it can at half, 160 MiB (at 512 MiB, the page
// that grows so still reached twice its first minute's memory). The same limit on every
// machine: it is what the pages need, not what the machine has; the pane's budget
// (MemoryBudget) is the net for what the engine cannot free.
WebKitMemoryPressureSettings *pressureSettings()
{
    WebKitMemoryPressureSettings *settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 320); // MiB
    webkit_memory_pressure_settings_set_poll_interval(settings, 10); // s
    return settings;
}

// Takes `manager`.
WebKitWebContext *contextOf(WebKitWebsiteDataManager *manager)
{
    WebKitMemoryPressureSettings *pressure = pressureSettings();
    auto *context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                    manager, "memory-pressure-settings", pressure,
                                                    nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    return context;
}

WebKitWebContext *newContext(const QString &dataDir, const QString &cacheDir)
{
    if (dataDir.isEmpty())
        return contextOf(webkit_website_data_manager_new_ephemeral());
    QDir().mkpath(dataDir);
    QDir().mkpath(cacheDir);
    WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
        "base-data-directory", QFile::encodeName(dataDir).constData(),
        "base-cache-directory", QFile::encodeName(cacheDir).constData(), nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager),
        QFile::encodeName(dataDir + QStringLiteral("/cookies.sqlite")).constData(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return contextOf(manager);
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
    m_hsts = new HstsGuard(webkit_web_context_get_website_data_manager(m_context), this);
}

WebKitProfile::~WebKitProfile()
{
    delete m_hsts; // before the context it asks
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
