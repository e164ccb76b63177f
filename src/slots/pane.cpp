#include "slots/pane.h"

#include "common/log.h"
#include "slots/browsersetup.h"
#include "slots/page.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace refresh {

namespace {

// What an address bar makes of the text. A blank text, or one that reads as no address at
// all ("a b c"), is a blank page: there is no search engine to hand it to.
QUrl addressUrl(const QString &addressText)
{
    const QUrl url = QUrl::fromUserInput(addressText.trimmed());
    return url.isValid() ? url : QUrl(QStringLiteral("about:blank"));
}

// Ends a process at once; empty when it worked, otherwise why not.
QString endProcess(qint64 pid)
{
#if defined(Q_OS_UNIX)
    if (::kill(pid_t(pid), SIGKILL) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
#elif defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    const bool ended = process && TerminateProcess(process, 1);
    const DWORD error = GetLastError();
    if (process)
        CloseHandle(process);
    return ended ? QString() : QStringLiteral("error %1").arg(error);
#else
    Q_UNUSED(pid);
    return QStringLiteral("not supported here");
#endif
}

QString seconds(std::chrono::milliseconds period)
{
    return QString::number(double(period.count()) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

} // namespace

Pane::Pane(QWidget *parent, QWebEngineProfile *profile)
    : QWebEngineView(parent)
{
    // Set before anything asks for page(), so no page of the default profile is made.
    setPage(new Page(profile ? profile : persistentProfile(), this));
    m_watch = new RenderWatch(page());
    connect(m_watch, &RenderWatch::stuck, this, &Pane::endStuckRenderer);
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, &Pane::rendererEnded);
    m_reload.setSingleShot(true);
    connect(&m_reload, &QTimer::timeout, this, [this] {
        if (!m_pendingLine.isEmpty())
            common::logLine(std::exchange(m_pendingLine, QString()));
        setUrl(m_lastAddress);
    });
}

void Pane::navigate(const QString &addressText)
{
    // Always a fresh navigation to the slot's address, never reload(): a page reached by a
    // link is replaced, and loading the current address again still goes to the server.
    const QUrl url = addressUrl(addressText);
    // A script address runs in the page shown; that page is what recovery brings back.
    if (url.scheme() != QLatin1String("javascript"))
        m_lastAddress = url;
    m_reload.stop();
    m_pendingLine.clear();
    setUrl(url);
}

void Pane::setRecovery(const Recovery &recovery)
{
    m_watch->setPeriods(recovery.watch);
    m_backoff = CrashBackoff(recovery.backoff);
}

Page *Pane::webPage() const
{
    return static_cast<Page *>(page());
}

void Pane::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

void Pane::childEvent(QChildEvent *event)
{
    // The engine makes its boxes (the colour picker, and the message and file boxes of any
    // question Page does not answer itself) as children of the view. A child is not fully
    // made yet when it is added: what it is shows once it is shown.
    if (event->child()->isWidgetType()) {
        if (event->added())
            event->child()->installEventFilter(this);
        else if (event->removed())
            event->child()->removeEventFilter(this);
    }
    QWebEngineView::childEvent(event);
}

bool Pane::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QDialog *>(watched);
        if (box && box->isWindow())
            turnDown(box);
    }
    return QWebEngineView::eventFilter(watched, event);
}

void Pane::turnDown(QDialog *box)
{
    // The Show event comes before the window is mapped: kept off the screen and blocking
    // nothing, the box is rejected once whoever opened it is waiting for its answer (open()
    // has returned, or exec() runs its loop), which then gets Cancel. Native boxes, which
    // would show before this, are switched off in prepareBrowserEngine().
    // Not modal first: off the screen, a modal box would still block the window, and for
    // good, as its window goes without being hidden.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DontShowOnScreen);
    QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
    QString what;
    if (box->inherits("QColorDialog"))
        what = QStringLiteral("colour picker");
    else if (box->inherits("QFileDialog"))
        what = QStringLiteral("file box");
    else
        what = QStringLiteral("box \"%1\"").arg(box->windowTitle().left(100));
    webPage()->logBoxNotShown(what);
}

QString Pane::logName() const
{
    return objectName().isEmpty() ? QStringLiteral("a pane") : objectName();
}

void Pane::endStuckRenderer()
{
    const qint64 pid = page()->renderProcessPid();
    if (pid <= 0)
        return;
    // Its page is loaded again once the engine reports the renderer gone.
    m_endedStuckRenderer = true;
    const QString failure = endProcess(pid);
    if (!failure.isEmpty()) {
        m_endedStuckRenderer = false;
        common::logLine(QStringLiteral("%1: the page's renderer has not responded for %2 and "
                                       "could not be ended: %3")
                            .arg(logName(), seconds(m_watch->periods().patience), failure));
    }
}

void Pane::rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const bool endedHere = std::exchange(m_endedStuckRenderer, false);
    if (status == QWebEnginePage::NormalTerminationStatus && !endedHere)
        return;
    if (m_lastAddress.isEmpty())
        return; // nothing was loaded here that could be shown again

    QString why;
    if (endedHere)
        why = QStringLiteral("has not responded for %1 and was ended")
                  .arg(seconds(m_watch->periods().patience));
    else if (status == QWebEnginePage::CrashedTerminationStatus)
        why = QStringLiteral("crashed (exit code %1)").arg(exitCode);
    else if (status == QWebEnginePage::KilledTerminationStatus)
        why = QStringLiteral("was killed");
    else
        why = QStringLiteral("ended abnormally (exit code %1)").arg(exitCode);

    const std::chrono::milliseconds delay = m_backoff.delayAfterCrash(CrashBackoff::Clock::now());
    m_reload.start(delay);
    const QString line = QStringLiteral("%1: the renderer %2; loading %3 again after %4")
                             .arg(logName(), why,
                                  m_lastAddress.toDisplayString(QUrl::RemoveUserInfo),
                                  seconds(delay));
    // A renderer ended here is told at once. Another death is told when its page is loaded
    // again: helpers die with the application at Ctrl+C, and a run ending within the pause,
    // or a slot's own load coming first, has recovered nothing.
    if (endedHere)
        common::logLine(line);
    else
        m_pendingLine = line;
}

} // namespace refresh
