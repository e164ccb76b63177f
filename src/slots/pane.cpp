#include "slots/pane.h"

#include "slots/browsersetup.h"
#include "slots/page.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace refresh {

namespace {

// What an address bar makes of the text. A blank text, or one that reads as no address at
// all ("a b c"), is a blank page: there is no search engine to hand it to.
QUrl addressUrl(const QString &addressText)
{
    const QUrl url = QUrl::fromUserInput(addressText.trimmed());
    return url.isValid() ? url : QUrl(QStringLiteral("about:blank"));
}

} // namespace

Pane::Pane(QWidget *parent, QWebEngineProfile *profile)
    : QWebEngineView(parent)
{
    // Set before anything asks for page(), so no page of the default profile is made.
    setPage(new Page(profile ? profile : persistentProfile(), this));
}

void Pane::navigate(const QString &addressText)
{
    // Always a fresh navigation to the slot's address, never reload(): a page reached by a
    // link is replaced, and loading the current address again still goes to the server.
    setUrl(addressUrl(addressText));
}

Page *Pane::webPage() const
{
    return static_cast<Page *>(page());
}

QWebEngineView *Pane::createWindow(QWebEnginePage::WebWindowType)
{
    return this;
}

} // namespace refresh
