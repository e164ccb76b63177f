// An address as the engines write it once loaded: one without a path ("https://host:8443" as
// typed) is the host's "/" page.
#pragma once

#include <QUrl>

namespace common {

inline QUrl pageAddress(QUrl url)
{
    if (url.path().isEmpty() && !url.host().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

} // namespace common
