// A profile of the engine built in that keeps nothing, for one test or window: declared
// before the panes that use it, it goes after them.
#pragma once

#include "browser/engine/profile.h"

class PrivateProfile
{
public:
    PrivateProfile() : m_profile(browser::engine::Profile::createPrivate(nullptr)) { }
    ~PrivateProfile() { delete m_profile; }
    PrivateProfile(const PrivateProfile &) = delete;
    PrivateProfile &operator=(const PrivateProfile &) = delete;

    operator browser::engine::Profile *() const { return m_profile; }

private:
    browser::engine::Profile *m_profile;
};
