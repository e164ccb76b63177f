// Pages that browser tests and benchmarks serve, and reading a page's state back.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace browser {
class Pane;
}

namespace testpages {

// Fills the view and records what its script sees into window.recorded: "mousedown:B",
// "mouseup:B", "dblclick:B", "auxclick:B" (B is e.button), "contextmenu", "keydown:KEY",
// "wheel". `title` becomes the document title.
QByteArray eventRecorder(const QString &title = QStringLiteral("events"));

// One colour (`background`, CSS) and an empty field, no text: a page that paints nothing the
// engine counts as content. Each press of a mouse button on it asks the server for
// `report`, so a test counts the presses that reached the page at the server.
QByteArray pressReporter(const QByteArray &background, const QString &report);

// An ordinary page: a heading, some paragraphs, a style sheet and a little script that
// updates a clock, as a dashboard would.
QByteArray ordinary(const QString &title = QStringLiteral("ordinary"));

// A page with `body` (HTML) in its body and `title` as its title.
QByteArray withBody(const QString &title, const QByteArray &body);

// Runs `script` in the page's main world and waits for its result; an invalid QVariant
// when no result came in time.
QVariant evaluate(browser::Pane &pane, const QString &script,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Has the pane load the address text and waits for the load to finish.
bool navigateAndWait(browser::Pane &pane, const QString &text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// window.recorded of an eventRecorder page.
QStringList recordedEvents(browser::Pane &pane);

} // namespace testpages
