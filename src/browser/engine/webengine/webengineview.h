// A pane's view on Qt WebEngine: the engine's view and page, with every question a page asks
// answered at once through the pane's PageAnswers.
#pragma once

#include "browser/engine/webview.h"

class QWebEnginePage;
class QWebEngineView;

namespace browser::engine {

class WebEngineView : public WebView
{
    Q_OBJECT
public:
    WebEngineView(QWidget *parent, PageAnswers &answers, Profile *profile);

    // The engine's own objects, for what only this engine has (tests).
    QWebEnginePage *qtPage() const;

    QWidget *widget() const override;
    bool embedsNativeWindow() const override { return false; }
    void load(const QUrl &url) override;
    void showHtml(const QString &html) override;
    QUrl url() const override;
    QString title() const override;
    void probe(std::function<void()> answered) override;
    QImage shownPicture() const override;
    void pagePicture(std::function<void(const QImage &)> done) override;
    int httpStatus() const override { return m_httpStatus; }
    bool loadsGoThroughRenderer() const override { return false; }
    bool hasRenderer() const override;
    QString endRenderer() override;
    std::optional<qint64> rendererPid() const override;

    // Runs `script` in the page's own world (tests: browser/engine/testing.h).
    void runScript(const QString &script, std::function<void(const QVariant &)> result);

private:
    PageAnswers &m_answers;
    QWebEngineView *m_view;
    // The address of a load, told at once as setUrl() tells it, until the page tells its own.
    QUrl m_asked;
    int m_httpStatus = 0;
};

} // namespace browser::engine
