#include "browser/engine/testing.h"

#include "browser/engine/webkit/webkitview.h"

namespace browser::engine::testing {

void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result)
{
    static_cast<WebKitView &>(view).runScript(script, std::move(result));
}

} // namespace browser::engine::testing
