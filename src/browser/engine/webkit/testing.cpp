#include "browser/engine/testing.h"

#include "browser/engine/webkit/webkitview.h"

namespace browser::engine::testing {

void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result)
{
    static_cast<WebKitView &>(view).runScript(script, std::move(result));
}

// The view is a GTK window that needs the app's embedding: none stands alone.
QWidget *createBareView(QWidget *, const QUrl &, std::function<void(bool)>)
{
    return nullptr;
}

} // namespace browser::engine::testing
