// What a pane needs of a browser engine. Each engine implements it in its own folder
// (webengine/, webkit/), picked when Torvelle is built; only those folders include an
// engine's headers, everything above them is written once.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace browser {
class PageAnswers;
}

namespace browser::engine {

class Profile;

// How a page's renderer process ended.
enum class Ending {
    Normal,   // asked to end (by the engine, or by endRenderer())
    Crashed,  // crashed, or went over a memory limit
    Killed,   // killed from outside
    Abnormal, // anything else
};

class WebView : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // What the pane shows: the view's widget, a child of the pane.
    virtual QWidget *widget() const = 0;
    // Whether that widget holds a native window of another toolkit, which only another
    // native window can cover.
    virtual bool embedsNativeWindow() const = 0;

    // A fresh navigation to `url` whose page is asked of the server (at least whether it
    // changed), whatever its cache headers and whatever page is shown.
    virtual void load(const QUrl &url) = 0;
    // Shows a page of Torvelle's own in place of the current one.
    virtual void showHtml(const QString &html) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;

    // Asks the renderer a tiny question in a world of its own that page scripts cannot
    // touch or block. `answered` is called only if the answer comes (it may come late, or
    // after this object is gone: callers guard themselves).
    virtual void probe(std::function<void()> answered) = 0;
    // What the view shows on the screen now, in the screen's pixels; null when that cannot
    // be read (the view is hidden, the platform gives no pixels).
    virtual QImage shownPicture() const = 0;
    // What the page has drawn, read from the engine, whatever covers the view; `done` gets a
    // null image when it cannot be read, and is called only while this object lives.
    virtual void pagePicture(std::function<void(const QImage &)> done) = 0;
    // The HTTP status of the last load's response, once it has one: 0 for none (a load
    // that failed, a page of Torvelle's own, an address that is no HTTP one).
    virtual int httpStatus() const = 0;
    // Why the last load failed, in words a user reads, when the engine knows more than that
    // it failed; empty otherwise.
    virtual QString failure() const { return {}; }

    // Whether a load's request leaves from the page's renderer, so that a renderer that does
    // not answer holds every load up; otherwise the engine sends it itself.
    virtual bool loadsGoThroughRenderer() const = 0;
    // Whether there is a renderer that could answer a probe.
    virtual bool hasRenderer() const = 0;
    // Ends the page's renderer at once; rendererEnded() follows. Empty when it worked,
    // otherwise why not.
    virtual QString endRenderer() = 0;

    // The renderer's process id, when there is one and the engine can name it.
    virtual std::optional<qint64> rendererPid() const = 0;

Q_SIGNALS:
    void loadStarted();
    void loadFinished(bool ok);
    void titleChanged(const QString &title);
    // A mouse button was pressed on the page, and the press goes on to it.
    void pagePressed();
    // A new renderer took over the page, or there is none now.
    void rendererChanged();
    void rendererEnded(browser::engine::Ending how, int exitCode);
};

// The view of the engine built in, as a child of `parent`. It answers whatever its pages ask
// through `answers` (which outlives it) and keeps its data in `profile` (null: the
// persistent one).
WebView *createWebView(QWidget *parent, PageAnswers &answers, Profile *profile);

} // namespace browser::engine
