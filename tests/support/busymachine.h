// Lines the app is right to write on a busy machine, which tests that count lines allow.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace busymachine {

// A renderer left its pane's question unanswered for a second as a load fell due, which a
// pane whose loads leave from the renderer (WebKitGTK) ends, and says so.
inline bool isRendererEndedForLoad(const QString &line)
{
    static const QRegularExpression endedForLoad(QStringLiteral(
        "^torvelle: \\S+: the renderer has not responded for [0-9.]+ s as a load fell due "
        "and was ended; loading \\S+ in a fresh one$"));
    return endedForLoad.match(line).hasMatch();
}

} // namespace busymachine
