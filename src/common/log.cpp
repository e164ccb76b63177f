#include "common/log.h"

#include <cstdio>

namespace common {

void logLine(const QString &text)
{
    QString line = QStringLiteral("torvelle: ") + text;
    line.remove(u'\n');
    const QByteArray bytes = (line + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace common
