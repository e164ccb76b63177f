// What tests and benchmarks ask of a view and the app never does. Each engine's folder
// implements it (testing.cpp); the app, which never calls it, does not link it in.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

namespace browser::engine {

class WebView;

namespace testing {

// Runs `script` in the page's own world and hands over its result (an invalid QVariant if it
// failed).
void runScript(WebView &view, const QString &script, std::function<void(const QVariant &)> result);

// The engine's own view with nothing of the app's set (no flags of ours, the engine's default
// profile), loading `url` and calling `loaded` with each load's outcome, for a benchmark to
// compare the panes with; nullptr where the engine has no view that stands alone.
QWidget *createBareView(QWidget *parent, const QUrl &url, std::function<void(bool)> loaded);

} // namespace testing

} // namespace browser::engine
