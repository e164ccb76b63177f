// A profile of the engine built in that keeps nothing, for one test or window: declared
// before the panes that use it, it goes after them.
#pragma once

#include "slots/engine/profile.h"

class PrivateProfile
{
public:
    PrivateProfile() : m_profile(refresh::engine::Profile::createPrivate(nullptr)) { }
    ~PrivateProfile() { delete m_profile; }
    PrivateProfile(const PrivateProfile &) = delete;
    PrivateProfile &operator=(const PrivateProfile &) = delete;

    operator refresh::engine::Profile *() const { return m_profile; }

private:
    refresh::engine::Profile *m_profile;
};
