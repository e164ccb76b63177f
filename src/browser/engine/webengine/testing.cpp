#include "browser/engine/testing.h"

#include "browser/engine/webengine/webengineview.h"

namespace browser::engine::testing {

void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result)
{
    static_cast<WebEngineView &>(view).runScript(script, std::move(result));
}

} // namespace browser::engine::testing
