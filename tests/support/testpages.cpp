/*
 * Builds HTML pages as byte arrays for a server to hand out, and drives a browser pane that shows
 * them. The page builders pass their markup through one wrapper, which supplies the head and the
 * title. On the pane side, a test loads an address and waits, then runs a script and gets its
 * value back as a QVariant. The recorded events travel that way, from an array the page's script
 * keeps on its window object. The waits run the event loop, so other Qt events are handled
 * meanwhile.
 */
#include "testpages.h"

#include "browser/engine/testing.h"
#include "browser/pane.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace testpages {

// The title is escaped, so "a<b" arrives as "a&lt;b"; the body goes in as it stands and must
// already be valid HTML.
QByteArray withBody(const QString &title, const QByteArray &body)
{
    // The empty icon keeps the browser from asking for /favicon.ico, so counts stay exact.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><title>"
           + title.toHtmlEscaped().toUtf8() + "</title></head><body>" + body
           + "</body></html>";
}

QByteArray eventRecorder(const QString &title)
{
    // The array belongs to the loaded document, so a new load starts it empty. A right click's
    // press is recorded as "mousedown:2".
    return withBody(title, R"(
<style>html, body { margin: 0; width: 100%; height: 100%; }</style>
<div id="area" style="width: 100%; height: 100%; background: #eef;"></div>
<script>
window.recorded = [];
const record = (text) => window.recorded.push(text);
// Capture on window: the page sees the event before anything could stop it.
for (const type of ['mousedown', 'mouseup', 'dblclick', 'auxclick'])
    window.addEventListener(type, (e) => record(type + ':' + e.button), true);
window.addEventListener('contextmenu', () => record('contextmenu'), true);
window.addEventListener('keydown', (e) => record('keydown:' + e.key), true);
window.addEventListener('wheel', () => record('wheel'), true);
</script>)");
}

QByteArray pressReporter(const QByteArray &background, const QString &report)
{
    // Both arguments are pasted in unescaped: a single quote in the report address would end the
    // script's string. With no-store, repeated presses each go to the server instead of the cache.
    return withBody(QStringLiteral("presses"), "<style>html, body { margin: 0; width: 100%; height: 100%; background: "
                    + background + "; }</style><input id=\"field\" style=\"margin: 20px\">"
                    "<script>window.addEventListener('mousedown', () => fetch('" + report.toUtf8()
                    + "', { cache: 'no-store' }), true);</script>");
}

QByteArray ordinary(const QString &title)
{
    // Only the clock changes between loads. The rows are computed from i: row 5 is "degraded" with
    // 35 % 40 + 3 = 38 ms.
    return withBody(title, R"(
<style>
body { font-family: sans-serif; margin: 2em; color: #223; background: #f6f7fb; }
h1 { font-size: 1.6em; border-bottom: 2px solid #88a; }
.card { background: white; border-radius: 6px; box-shadow: 0 1px 4px #0003;
        padding: 1em; margin: 1em 0; }
table { border-collapse: collapse; width: 100%; }
td, th { border: 1px solid #ccd; padding: 4px 8px; text-align: left; }
</style>
<h1>Status board</h1>
<div class="card"><p>Last update: <span id="clock">-</span></p>
<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor
incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud
exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</p></div>
<div class="card"><table id="rows"><tr><th>Service</th><th>State</th><th>Latency</th></tr></table></div>
<script>
const rows = document.getElementById('rows');
for (let i = 1; i <= 12; ++i) {
    const row = rows.insertRow();
    row.insertCell().textContent = 'service-' + i;
    row.insertCell().textContent = i % 5 ? 'up' : 'degraded';
    row.insertCell().textContent = (i * 7 % 40 + 3) + ' ms';
}
const clock = document.getElementById('clock');
const tick = () => { clock.textContent = new Date().toLocaleTimeString(); };
tick();
setInterval(tick, 1000);
</script>)");
}

QVariant evaluate(browser::Pane &pane, const QString &script, std::chrono::milliseconds timeout)
{
    // The callback may come after this returns (timeout); it must not touch our stack.
    auto result = std::make_shared<std::optional<QVariant>>();
    browser::engine::testing::runScript(*pane.view(), script, [result](const QVariant &value) { *result = value; });
    // The view may be destroyed while the wait handles events; the pointer then turns null and
    // ends the wait early.
    QPointer<browser::engine::WebView> alive(pane.view());
    if (!QTest::qWaitFor([&] { return result->has_value() || !alive; }, int(timeout.count())))
        return QVariant();
    // Without a value here, the view went away first, and the caller gets an invalid QVariant as
    // after a timeout.
    return result->value_or(QVariant());
}

QStringList recordedEvents(browser::Pane &pane)
{
    // An empty list can mean no events, a page without the recorder, or a script that gave no
    // result in time.
    return evaluate(pane, QStringLiteral("window.recorded || []")).toStringList();
}

bool navigateAndWait(browser::Pane &pane, const QString &text, std::chrono::milliseconds timeout)
{
    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    pane.navigate(text);
    // True says only that the signal came in time; whatever it carries is not looked at.
    return loaded.wait(int(timeout.count()));
}

} // namespace testpages
