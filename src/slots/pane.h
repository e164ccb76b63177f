// A browser pane: shows what its slots load. Web-engine behaviour stays here, the window
// only places the panes and wires the slots to them.
#pragma once

#include "slots/crashbackoff.h"
#include "slots/renderwatch.h"

#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

class QDialog;
class QWebEngineProfile;

namespace refresh {

class Page;

class Pane : public QWebEngineView
{
    Q_OBJECT
public:
    // How a stuck or crashed renderer is noticed and how soon its page is loaded again.
    struct Recovery
    {
        RenderWatch::Periods watch;
        CrashBackoff::Periods backoff;
    };

    // Panes share `profile`; by default the application's persistent profile.
    explicit Pane(QWidget *parent = nullptr, QWebEngineProfile *profile = nullptr);

    // Loads the address text as an address bar would read it (surrounding spaces ignored,
    // "example.com" becomes http://example.com); an empty text shows a blank page.
    void navigate(const QString &addressText);
    // What navigate() loaded last, script addresses aside: a stuck or crashed page is loaded
    // from here again.
    QUrl lastAddress() const { return m_lastAddress; }

    void setRecovery(const Recovery &recovery);

    Page *webPage() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    // No menu opens over a pane: not the engine's (asked for by a right click, the menu key
    // or Shift+F10 in the page), nor a parent's.
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Watches what the engine puts under the view for boxes it opens on its own.
    void childEvent(QChildEvent *event) override;

private:
    void turnDown(QDialog *box);
    void endStuckRenderer();
    void rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    QString logName() const;

    QUrl m_lastAddress;
    RenderWatch *m_watch = nullptr;
    CrashBackoff m_backoff;
    QTimer m_reload;
    QString m_pendingLine; // logged when the automatic reload happens
    bool m_endedStuckRenderer = false;
};

} // namespace refresh
