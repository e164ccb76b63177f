/*
 * Runs test scripts through the app's own view, and builds a plain QWebEngineView beside it for
 * comparison.
 */
#include "browser/engine/testing.h"

#include "browser/engine/webengine/webengineview.h"

#include <QWebEngineView>

namespace browser::engine::testing {

void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result)
{
    // Unchecked downcast: `view` must be a WebEngineView, as this engine's createWebView() makes.
    static_cast<WebEngineView &>(view).runScript(script, std::move(result));
}

QWidget *createBareView(QWidget *parent, const QUrl &url, std::function<void(bool)> loaded)
{
    auto *view = new QWebEngineView(parent);
    QObject::connect(view, &QWebEngineView::loadFinished, view, [loaded = std::move(loaded)](bool ok) {
        loaded(ok);
    });
    // Set only after connecting, so `loaded` hears of the first load too.
    view->setUrl(url);
    return view;
}

} // namespace browser::engine::testing
