// A browser pane: shows what its slots load, on whichever engine Torvelle was built with.
// What is not engine code lives here, written once: the page answers, the watch on a stuck
// renderer and loading a page again after its renderer is gone.
#pragma once

#include "browser/crashbackoff.h"
#include "browser/curtain.h"
#include "browser/engine/webview.h"
#include "browser/loadends.h"
#include "browser/loadpacer.h"
#include "browser/loglimit.h"
#include "browser/memorybudget.h"
#include "browser/pageanswers.h"
#include "browser/renderwatch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace browser {

namespace engine {
class Profile;
}

class Pane : public QWidget
{
    Q_OBJECT
public:
    // How a stuck or crashed renderer is noticed and how soon its page is loaded again.
    struct Recovery
    {
        RenderWatch::Periods watch;
        CrashBackoff::Periods backoff;
        MemoryBudget::Periods memory;
    };

    // Panes share `profile`; by default the application's persistent one.
    explicit Pane(QWidget *parent = nullptr, engine::Profile *profile = nullptr);
    ~Pane() override;

    // Loads the address text as an address bar would read it (surrounding spaces ignored,
    // "example.com" becomes http://example.com); an empty text shows a blank page. Returns
    // the id loadFinished() tells with the end of this load. An address of a scheme no pane
    // shows (mailto:, ssh:…) is not loaded, and no end is told.
    quint64 navigate(const QString &addressText);
    // Loads `url` as it is (a certificate trusted since shows its page).
    void load(const QUrl &url);

    void setRecovery(const Recovery &recovery);

    // Logins, certificate pins and the log's clock for this pane's pages.
    PageAnswers &answers() { return m_answers; }
    engine::WebView *view() const { return m_view; }

    // The address asked for last, also while it waits for the load before it.
    QUrl url() const { return m_pacer.lastWaiting().value_or(m_view->url()); }
    QString title() const { return m_view->title(); }

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Whether a load that ended `ok` with `httpStatus` (0: none) leaves the server out of
    // reach or out of order for now: the last good page is worth more than its answer.
    static bool isOutage(bool ok, int httpStatus);
    // Why the last load failed, when more can be said than that it did; empty otherwise.
    QString failure() const;
    // The picture held over the view through a slot's load and an outage (for tests).
    Curtain *curtain() const { return m_curtain; }
    // Whether slots' loads are covered so (the default); off shows each load as the engine
    // does, for benchmarks to compare.
    void setSeamless(bool seamless) { m_seamless = seamless; }

Q_SIGNALS:
    // `asked`: the id navigate() returned for the load that ended, 0 for an end of no such
    // load (the page's own navigation, a notice, a page loaded again after its renderer). A
    // load replaced before its end tells none.
    void loadFinished(bool ok, quint64 asked);
    void titleChanged(const QString &title);
    // A site asks for a login that the pane does not have; the request got none.
    void loginWanted(const QString &site, const QUrl &url, const QString &realm);
    // The page's load stopped at a certificate the engine refused; the pane says why.
    void certificateRefused(const browser::CertificateProblem &problem);
    // The widget that takes the pane's keyboard focus was made or replaced.
    void focusWidgetChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ask(const QUrl &url, quint64 id);
    // Whether `url` is of a scheme no pane shows (and so not loaded); says so once.
    bool refusesScheme(const QUrl &url);
    // A load of the slot's is about to replace the page shown: its picture covers the view.
    void coverForLoad();
    // What the curtain does at the end of a load.
    void followLoadEnd(bool ok, bool certificateProblem);
    // Reads the page's picture under the curtain; lifts it once the page has drawn itself.
    void readPagePicture();
    // The page shows as it is, and nothing waits for it to draw.
    void liftCurtain();
    void endStuckRenderer();
    // The page has not answered for a while and a slot's load waits for it: the renderer is
    // ended now, and what waits goes in a fresh one.
    // `loadFollows`: the caller asks its load next.
    void endRendererForLoad(bool loadFollows);
    void logRendererLine(const QString &line);
    // Whether a slot's load asked while the page has been silent has not ended.
    bool loadWaitsForSilentPage() const;
    void rendererEnded(engine::Ending how, int exitCode);
    void checkMemory();
    // Ends a renderer over its budget; its page is loaded again in a fresh one.
    void replaceRenderer(qint64 heldKiB, bool atOnce);
    QString logName() const;

    PageAnswers m_answers;
    engine::WebView *m_view = nullptr;
    RenderWatch *m_watch = nullptr;
    // What navigate() loaded last, script addresses aside: a stuck or crashed page is loaded
    // from here again.
    QUrl m_lastAddress;
    quint64 m_lastId = 0;     // of the last navigate()
    LoadEnds m_loads; // the load the engine has underway, and the one it may have overtaken
    bool m_underwayStarted = false; // the engine told that load's start
    quint64 m_awaitedId = 0;        // the last navigate()'s, until its load ends
    QElapsedTimer m_sinceAwaited;   // since that navigate()
    bool m_endedForLoad = false;
    bool m_loadFollowsEnd = false;
    LoadPacer m_pacer;
    CrashBackoff m_backoff;
    QTimer m_reload;
    QString m_pendingLine; // logged when the automatic reload happens
    bool m_endedStuckRenderer = false;
    MemoryBudget m_memory;
    QTimer m_memoryCheck;
    LogLimit m_log; // the pane's own lines: a renderer that stays stuck or big, every load
    qint64 m_overBudgetKiB = 0; // over its budget: replaced after the next load shown
    bool m_replacing = false;   // the renderer was ended for its memory
    Curtain *m_curtain = nullptr;
    QTimer m_drawWatch;            // reads the page's picture while the curtain waits for it
    QElapsedTimer m_sinceLoadEnd;  // of the load the curtain waits to lift for
    QImage m_pagePicture;          // the page's picture read last
    bool m_pictureAsked = false;
    bool m_seamless = true;
    bool m_showsGood = false;      // the view shows a page that loaded well (or the server's answer)
    QDateTime m_lastGood;          // when the last such load ended
};

} // namespace browser
