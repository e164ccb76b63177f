// The Qt WebEngine side of a profile.
#pragma once

#include "browser/engine/profile.h"

class QWebEngineProfile;

namespace browser::engine {

class WebEngineProfile : public Profile
{
    Q_OBJECT
public:
    // A named profile keeps its data in the user's data folder; an empty name keeps nothing.
    WebEngineProfile(const QString &storageName, QObject *parent);

    QWebEngineProfile *qtProfile() const { return m_profile; }

private:
    QWebEngineProfile *m_profile;
};

} // namespace browser::engine
