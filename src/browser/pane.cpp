#include "browser/pane.h"

#include "common/log.h"

#include <QChildEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace browser {

namespace {

// What an address bar makes of the text. A blank text, or one that reads as no address at
// all ("a b c"), is a blank page: there is no search engine to hand it to.
QUrl addressUrl(const QString &addressText)
{
    const QUrl url = QUrl::fromUserInput(addressText.trimmed());
    return url.isValid() ? url : QUrl(QStringLiteral("about:blank"));
}

QString mebibytes(qint64 kib)
{
    return QString::number((kib + 512) / 1024) + QStringLiteral(" MiB");
}

// While the curtain is up after a good load: how often the page's picture is read, and when
// the page is shown whatever it draws (an animation never holds still).
constexpr std::chrono::milliseconds drawWatchPeriod{250};
constexpr qint64 longestDrawMs = 2000;

QString seconds(std::chrono::milliseconds period)
{
    return QString::number(double(period.count()) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

} // namespace

Pane::Pane(QWidget *parent, engine::Profile *profile)
    : QWidget(parent)
    , m_pacer([this](const QUrl &url, quint64 id) {
        // A script runs in the page shown and ends no load: what is underway stays so.
        if (url.scheme() != QLatin1String("javascript")) {
            m_loads.started({id, url});
            m_underwayStarted = false;
        }
        m_view->load(url);
    })
{
    m_view = engine::createWebView(this, m_answers, profile);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view->widget());
    setFocusProxy(m_view->widget());
    // The engine may make the widget that takes the focus only once shown, and again later.
    m_view->widget()->installEventFilter(this);

    m_watch = new RenderWatch(m_view);
    connect(m_watch, &RenderWatch::stuck, this, &Pane::endStuckRenderer);
    connect(m_watch, &RenderWatch::silentForLoad, this, [this] {
        if (!loadWaitsForSilentPage())
            return;
        // Where the engine sends loads itself, the page's own load (one that hangs as it is
        // parsed) would hold them behind it: they go now.
        if (m_view->loadsGoThroughRenderer())
            endRendererForLoad(false);
        else
            m_pacer.letGo();
    });
    connect(m_view, &engine::WebView::loadStarted, this, [this] { m_underwayStarted = true; });
    connect(m_view, &engine::WebView::rendererEnded, this, &Pane::rendererEnded);
    connect(m_view, &engine::WebView::titleChanged, this, &Pane::titleChanged);
    connect(&m_answers, &PageAnswers::loginWanted, this, &Pane::loginWanted);
    connect(m_view, &engine::WebView::loadFinished, this, [this](bool ok) {
        // What ends after this (the notice below, the page's own navigation) is no asked load.
        const LoadEnds::End end = m_loads.ended(m_view->url());
        const quint64 asked = end.id;
        // A load overtaken that ends now leaves the one underway holding what waits.
        if (end.underway)
            m_pacer.loadEnded();
        if (asked != 0 && asked == m_awaitedId)
            m_awaitedId = 0;
        const auto problem = m_answers.loadEnded(ok, m_view->url());
        if (problem) {
            m_view->showHtml(PageAnswers::certificateNotice(*problem));
            Q_EMIT certificateRefused(*problem);
        }
        followLoadEnd(ok, problem.has_value());
        Q_EMIT loadFinished(ok, asked);
        // The page has just been shown fresh: loading it again in a fresh renderer looks
        // like one more refresh.
        if (ok && !problem && m_overBudgetKiB > 0)
            replaceRenderer(std::exchange(m_overBudgetKiB, 0), false);
    });
    m_reload.setSingleShot(true);
    connect(&m_reload, &QTimer::timeout, this, [this] {
        if (!m_pendingLine.isEmpty())
            common::logLine(std::exchange(m_pendingLine, QString()));
        m_pacer.askYielding(m_lastAddress);
    });
    m_memoryCheck.setInterval(m_memory.periods().check);
    connect(&m_memoryCheck, &QTimer::timeout, this, &Pane::checkMemory);
    m_memoryCheck.start();

    m_curtain = new Curtain(this, m_view->embedsNativeWindow());
    // A click goes through the picture to the page, which shows as it is from then on (an
    // error page in an outage).
    connect(m_view, &engine::WebView::pagePressed, this, [this] {
        if (m_curtain->isCovering())
            liftCurtain();
    });
    m_drawWatch.setInterval(drawWatchPeriod);
    connect(&m_drawWatch, &QTimer::timeout, this, &Pane::readPagePicture);
}

Pane::~Pane()
{
    // The view answers its pages through m_answers, which goes with this object: the view
    // and its widget go first.
    QPointer<QWidget> widget = m_view->widget();
    widget->removeEventFilter(this);
    delete std::exchange(m_view, nullptr);
    delete widget;
}

quint64 Pane::navigate(const QString &addressText)
{
    // Always a fresh navigation to the slot's address, never reload(): a page reached by a
    // link is replaced, and the engine asks the server for the page every time.
    const QUrl url = addressUrl(addressText);
    if (refusesScheme(url))
        return ++m_lastId;
    // A script address runs in the page shown; that page is what recovery brings back.
    if (url.scheme() == QLatin1String("javascript")) {
        ask(url, ++m_lastId);
        return m_lastId;
    }
    m_lastAddress = url;
    coverForLoad();
    m_awaitedId = ++m_lastId;
    m_sinceAwaited.start();
    // A page that has not answered for a while would hold this load up: where loads leave
    // from the renderer a fresh one takes it, otherwise it goes without waiting for the
    // page's load. Else the watch asks now, and does that should the page stay silent while
    // the load waits.
    if (m_watch->silence() < m_watch->periods().loadPatience)
        m_watch->askNow();
    else if (m_view->loadsGoThroughRenderer())
        endRendererForLoad(true);
    else
        m_pacer.letGo();
    ask(url, m_lastId);
    return m_lastId;
}

void Pane::load(const QUrl &url)
{
    if (!refusesScheme(url))
        ask(url, 0);
}

bool Pane::refusesScheme(const QUrl &url)
{
    // The engine would hand such an address to another program: it is not loaded at all,
    // and the page shown stays, with no end of a load to tell.
    if (url.scheme() == QLatin1String("javascript") || PageAnswers::showsScheme(url))
        return false;
    m_answers.schemeRefused(QUrl(), url);
    return true;
}

void Pane::ask(const QUrl &url, quint64 id)
{
    // A load asked now comes before loading the page again after its renderer.
    m_reload.stop();
    m_pendingLine.clear();
    m_pacer.ask(url, id);
}

void Pane::setRecovery(const Recovery &recovery)
{
    m_watch->setPeriods(recovery.watch);
    m_backoff = CrashBackoff(recovery.backoff);
    m_memory = MemoryBudget(recovery.memory);
    m_overBudgetKiB = 0;
    m_memoryCheck.start(m_memory.periods().check);
}

bool Pane::isOutage(bool ok, int httpStatus)
{
    if (httpStatus >= 500 || httpStatus == 408 || httpStatus == 429)
        return true;
    // Any other answer is the server's to show (404, 401…), even where an engine calls it
    // a failed load; no answer at all is an outage (refused, no network, no such name).
    return !ok && httpStatus == 0;
}

QString Pane::failure() const
{
    const QString engine = m_view->failure();
    return engine.isEmpty() ? m_answers.failureOf(m_view->url()) : engine;
}

void Pane::coverForLoad()
{
    // Already up (a load underway, an outage): it keeps the last good page it holds.
    if (!m_seamless || m_curtain->isCovering() || !m_showsGood || !isVisible())
        return;
    const QImage shown = m_view->shownPicture();
    if (!shown.isNull())
        m_curtain->cover(shown);
}

void Pane::followLoadEnd(bool ok, bool certificateProblem)
{
    m_drawWatch.stop();
    if (certificateProblem) {
        // The pane's notice of the certificate is what must show.
        liftCurtain();
        m_showsGood = false;
        return;
    }
    if (isOutage(ok, m_view->httpStatus())) {
        m_showsGood = false;
        if (m_curtain->isCovering())
            m_curtain->markStale(m_lastGood);
        return;
    }
    m_showsGood = true;
    m_lastGood = QDateTime::currentDateTime();
    if (!m_curtain->isCovering())
        return;
    m_pagePicture = {};
    m_sinceLoadEnd.start();
    m_drawWatch.start();
    readPagePicture();
}

void Pane::readPagePicture()
{
    if (!m_curtain->isCovering() || !m_drawWatch.isActive()) {
        m_drawWatch.stop();
        return;
    }
    if (m_sinceLoadEnd.elapsed() >= longestDrawMs) {
        liftCurtain();
        return;
    }
    if (std::exchange(m_pictureAsked, true))
        return;
    m_view->pagePicture([this](const QImage &drawn) {
        m_pictureAsked = false;
        if (!m_drawWatch.isActive())
            return;
        const QImage picture = drawn.convertToFormat(QImage::Format_RGB32);
        // Drawn: the same as a moment ago, something on it (a page is all white until its
        // script paints it), and not the old page, which an engine may go on showing for a
        // while after the new one's load (Chromium does). A page that shows one colour
        // only, or looks as before, is shown when the time is up.
        if (!picture.isNull() && picture == m_pagePicture && !Curtain::isPlain(picture)
            && picture != m_curtain->picture()) {
            liftCurtain();
            return;
        }
        m_pagePicture = picture;
    });
}

void Pane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A picture of another size would not fit: the page shows as it is.
    if (m_curtain->isCovering())
        liftCurtain();
}

void Pane::liftCurtain()
{
    m_drawWatch.stop();
    m_curtain->lift();
}

bool Pane::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildPolished && m_view && watched == m_view->widget())
        Q_EMIT focusWidgetChanged();
    return QWidget::eventFilter(watched, event);
}

QString Pane::logName() const
{
    return objectName().isEmpty() ? QStringLiteral("a pane") : objectName();
}

void Pane::endStuckRenderer()
{
    if (!m_view->hasRenderer())
        return;
    // Its page is loaded again once the engine reports the renderer gone.
    m_endedStuckRenderer = true;
    const QString failure = m_view->endRenderer();
    if (!failure.isEmpty()) {
        m_endedStuckRenderer = false;
        logRendererLine(QStringLiteral("%1: the page's renderer has not responded for %2 and "
                                       "could not be ended: %3")
                            .arg(logName(), seconds(m_watch->periods().patience), failure));
    }
}

bool Pane::loadWaitsForSilentPage() const
{
    return m_awaitedId != 0 && m_sinceAwaited.isValid()
        && m_sinceAwaited.elapsed() <= m_watch->silence().count();
}

void Pane::endRendererForLoad(bool loadFollows)
{
    if (!m_view->hasRenderer() || m_endedForLoad || m_endedStuckRenderer || m_replacing)
        return;
    // What is asked meanwhile waits for the end, should the engine tell it a moment later.
    m_endedForLoad = true;
    m_loadFollowsEnd = loadFollows;
    m_pacer.hold();
    const QString failure = m_view->endRenderer();
    if (!failure.isEmpty()) {
        m_endedForLoad = false;
        m_loadFollowsEnd = false;
        m_pacer.loadEnded();
        logRendererLine(QStringLiteral("%1: the page's renderer has not responded for %2 as a "
                                       "load fell due and could not be ended: %3")
                            .arg(logName(), seconds(m_watch->periods().loadPatience), failure));
    }
}

void Pane::logRendererLine(const QString &line)
{
    // Tried again at each check and each load: once a minute at most.
    if (m_log.admits(LogLimit::Kind::Renderer, line, LogLimit::Clock::now()))
        common::logLine(line);
}

void Pane::checkMemory()
{
    const std::optional<qint64> pid = m_view->rendererPid();
    if (!pid || m_replacing || m_lastAddress.isEmpty())
        return;
    const qint64 held = MemoryBudget::residentKiB(*pid);
    switch (m_memory.measured(held, MemoryBudget::Clock::now())) {
    case MemoryBudget::Action::Keep:
        m_overBudgetKiB = 0;
        break;
    case MemoryBudget::Action::ReplaceAfterShownLoad:
        m_overBudgetKiB = held;
        break;
    case MemoryBudget::Action::ReplaceNow:
        m_overBudgetKiB = 0;
        replaceRenderer(held, true);
        break;
    }
}

void Pane::replaceRenderer(qint64 heldKiB, bool atOnce)
{
    if (!m_view->hasRenderer() || m_lastAddress.isEmpty())
        return;
    const MemoryBudget::Clock::time_point now = MemoryBudget::Clock::now();
    // The page loaded again in the fresh renderer shows as a slot's load does.
    coverForLoad();
    m_replacing = true;
    const QString failure = m_view->endRenderer();
    if (!failure.isEmpty()) {
        m_replacing = false;
        return; // the next check tries again
    }
    m_memory.replaced(now);
    const QString line =
        QStringLiteral("%1: the renderer held %2, over its budget of %3; replaced by a fresh one "
                       "%4, loading %5 again")
            .arg(logName(), mebibytes(heldKiB), mebibytes(m_memory.budgetKiB()),
                 atOnce ? QStringLiteral("at once") : QStringLiteral("after a load"),
                 m_lastAddress.toDisplayString(QUrl::RemoveUserInfo));
    if (m_log.admits(LogLimit::Kind::Memory, line, now))
        common::logLine(line);
}

void Pane::rendererEnded(engine::Ending how, int exitCode)
{
    // The load underway went with the renderer and tells no end.
    const LoadEnds::Load underway = m_loads.takeUnderway();
    if (std::exchange(m_endedForLoad, false)) {
        // The slots' loads are what the page is loaded again with, at once and in their
        // order. One underway goes again first if the engine had not started it (WebKitGTK
        // starts a load in the web process), or if nothing else would show a page: a load
        // sent went with the renderer before its page was shown.
        m_endedStuckRenderer = false;
        m_replacing = false;
        m_reload.stop();
        m_pendingLine.clear();
        const bool pageComing = m_pacer.lastWaiting() || std::exchange(m_loadFollowsEnd, false);
        if (underway.id != 0 && (!m_underwayStarted || !pageComing))
            m_pacer.askAgainFirst(underway.url, underway.id);
        m_pacer.loadEnded();
        common::logLine(QStringLiteral("%1: the renderer has not responded for %2 as a load fell "
                                       "due and was ended; loading %3 in a fresh one")
                            .arg(logName(), seconds(m_watch->periods().loadPatience),
                                 m_lastAddress.toDisplayString(QUrl::RemoveUserInfo)));
        return;
    }
    if (std::exchange(m_replacing, false)) {
        // What waits goes in the fresh renderer, after the page loaded again; not from
        // within the engine's signal.
        m_pacer.loadEnded();
        m_pendingLine.clear();
        m_reload.start(0);
        return;
    }
    const bool endedHere = std::exchange(m_endedStuckRenderer, false);
    if (how == engine::Ending::Normal && !endedHere) {
        m_pacer.loadEnded(); // ended on purpose: what waits goes now
        return;
    }
    // What was underway or waiting went with the page: it is loaded again.
    m_pacer.clear();
    if (m_lastAddress.isEmpty())
        return; // nothing was loaded here that could be shown again

    QString why;
    if (endedHere)
        why = QStringLiteral("has not responded for %1 and was ended")
                  .arg(seconds(m_watch->periods().patience));
    else if (how == engine::Ending::Crashed)
        why = QStringLiteral("crashed (exit code %1)").arg(exitCode);
    else if (how == engine::Ending::Killed)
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

} // namespace browser
