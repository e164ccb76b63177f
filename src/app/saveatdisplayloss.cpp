/*
 * Watches Qt's messages for the one that announces a broken X connection and calls
 * common::displayLost() right there, while the process can still act. Other messages go on to the
 * handler that was installed before, or to stderr if there was none.
 */
#include "app/saveatdisplayloss.h"

#include "common/displaylosthook.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace app {

namespace {

QtMessageHandler previous = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt's xcb platform says this, then calls exit(1).
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        common::displayLost();
        return;
    }
    if (previous) {
        previous(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

} // namespace

SaveAtDisplayLoss::SaveAtDisplayLoss(std::function<void()> save)
{
    // Set before the message handler, so that a break reported right after the install finds it.
    common::setDisplayLostHandler(std::move(save));
    previous = qInstallMessageHandler(handleMessage);
}

SaveAtDisplayLoss::~SaveAtDisplayLoss()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
    common::setDisplayLostHandler({});
}

} // namespace app
