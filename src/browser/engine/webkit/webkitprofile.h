// The WebKitGTK side of a profile: a web context with its own data manager.
#pragma once

#include "browser/engine/profile.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace browser::engine {

class HstsGuard;

class WebKitProfile : public Profile
{
    Q_OBJECT
public:
    // With folders, data and cache are kept there; without, nothing is kept on disk.
    WebKitProfile(const QString &dataDir, const QString &cacheDir, QObject *parent);
    ~WebKitProfile() override;

    WebKitWebContext *context() const { return m_context; }
    // The HSTS policies of hosts trusted only by their pins, kept from lasting.
    HstsGuard *hsts() const { return m_hsts; }

private:
    WebKitWebContext *m_context;
    HstsGuard *m_hsts;
};

} // namespace browser::engine
