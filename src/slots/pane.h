// A browser pane: shows what its slots load. Web-engine behaviour stays here, the window
// only places the panes and wires the slots to them.
#pragma once

#include <QWebEngineView>

class QWebEngineProfile;

namespace refresh {

class Page;

class Pane : public QWebEngineView
{
    Q_OBJECT
public:
    // Panes share `profile`; by default the application's persistent profile.
    explicit Pane(QWidget *parent = nullptr, QWebEngineProfile *profile = nullptr);

    // Loads the address text as an address bar would read it (surrounding spaces ignored,
    // "example.com" becomes http://example.com); an empty text shows a blank page.
    void navigate(const QString &addressText);

    Page *webPage() const;

protected:
    // A page that opens a window loads it in this same pane.
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
};

} // namespace refresh
