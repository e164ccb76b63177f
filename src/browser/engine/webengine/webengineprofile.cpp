#include "browser/engine/webengine/webengineprofile.h"

#include "common/languages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace browser::engine {

WebEngineProfile::WebEngineProfile(const QString &storageName, QObject *parent)
    : Profile(parent)
    , m_profile(storageName.isEmpty() ? new QWebEngineProfile(this)
                                      : new QWebEngineProfile(storageName, this))
{
    // The user's languages, also where the locale names none: by itself the engine sends no
    // Accept-Language and tells pages the bare language of the locale ("en" for C.UTF-8).
    // (The engine tells pages the tags without their weights.)
    m_profile->setHttpAcceptLanguage(common::acceptLanguage(common::preferredLanguages()));
    if (!storageName.isEmpty())
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
}

Profile *Profile::persistent()
{
    // Parented to the application, so it goes after every page that uses it: the panes
    // are gone before the application object.
    static QPointer<Profile> profile;
    if (!profile)
        profile = new WebEngineProfile(QStringLiteral("torvelle"), QCoreApplication::instance());
    return profile;
}

Profile *Profile::createPrivate(QObject *parent)
{
    return new WebEngineProfile(QString(), parent);
}

} // namespace browser::engine
