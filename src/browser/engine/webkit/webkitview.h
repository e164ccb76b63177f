// A WebKitGTK web view in a GTK window of its own, embedded into the pane as an X window.
#pragma once

#include "browser/engine/webview.h"
#include "browser/engine/webkit/loadsequence.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

class QWindow;

namespace browser::engine {

class HstsGuard;
class WebKitProfile;

class WebKitView : public WebView
{
    Q_OBJECT
public:
    WebKitView(QWidget *parent, PageAnswers &answers, WebKitProfile *profile);
    ~WebKitView() override;

    QWidget *widget() const override { return m_container; }
    bool embedsNativeWindow() const override { return true; }
    void load(const QUrl &url) override;
    void showHtml(const QString &html) override;
    QUrl url() const override;
    QString title() const override;
    void probe(std::function<void()> answered) override;
    QImage shownPicture() const override;
    void pagePicture(std::function<void(const QImage &)> done) override;
    int httpStatus() const override { return m_httpStatus; }
    QString failure() const override { return m_failure; }
    bool loadsGoThroughRenderer() const override { return true; }
    bool hasRenderer() const override { return m_sequence.hasRenderer(); }
    QString endRenderer() override;
    std::optional<qint64> rendererPid() const override;

    // Runs `script` in the page's own world (tests: browser/engine/testing.h).
    void runScript(const QString &script, std::function<void(const QVariant &)> result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Handlers; // the GTK signal handlers, in the .cpp file
    void followContainerSize();
    // The page is hidden while the window is minimized.
    void followVisibility();
    void watchTopLevel();
    // The old page's <select> list and tooltip close when a new load starts.
    void closePagePopups();
    // A click went into the page: the keys go there.
    void pageClicked();
    // Calls `answered` once the page has run a script of ours (in a world of its own).
    void afterScript(std::function<void()> answered);
    // Takes the GTK window out of Qt's, which may be about to go.
    void releaseWindow();
    // Tells of the end of the page's renderer, once.
    void rendererGone(Ending how);
    // Makes a call into the engine that may start the view's web process, and notes which
    // process it started.
    template <typename Call>
    void noteProcessStarted(Call call);
    // Loads `url` for the sequence: a fresh navigation, or a reload where that one would hang.
    void navigate(const QUrl &url);
    // After a load committed: a web process of unknown name, or one that went, is replaced
    // by the one nobody else has.
    void findProcessIfLost();

    PageAnswers &m_answers;
    HstsGuard *m_hsts; // the profile's
    int m_httpStatus = 0;
    QString m_failure; // why the last load failed, when more can be said
    GtkWidget *m_window = nullptr;
    WebKitWebView *m_view = nullptr;
    GCancellable *m_cancellable = nullptr;
    QWindow *m_embedded = nullptr;
    QPointer<QWidget> m_container;
    QPointer<QWindow> m_topLevel; // the window the container is in, watched for minimizing
    // Has Qt's focus while the page has the keys. (The container would hand Qt's focus on
    // by its own rules.)
    QPointer<QWidget> m_focusToken;
    QUrl m_committedUrl; // the page shown
    bool m_postPending = false; // a form was sent since our last load started
    bool m_htmlPending = false; // the load underway shows HTML of ours
    // The page shown, where a reload loads the site's page again: none after a form sent,
    // HTML of ours, or before a load has committed (a reload would load the empty page).
    QUrl m_reloadable;
    QUrl m_failedUrl; // what url() tells after a failed load, until the next one starts
    qint64 m_launcher = 0; // the child of ours that is or starts the page's web process
    // What to load when; declared last, so it goes first, and its timers with it.
    LoadSequence m_sequence;
};

} // namespace browser::engine
