// What tests and benchmarks ask of a view and the app never does. Each engine's folder
// implements it (testing.cpp); the app, which never calls it, does not link it in.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace browser::engine {

class WebView;

namespace testing {

// Runs `script` in the page's own world and hands over its result (an invalid QVariant if it
// failed).
void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result);

} // namespace testing

} // namespace browser::engine
