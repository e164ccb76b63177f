#include "browser/engine/webengine/webengineview.h"

#include "common/fingerprint.h"
#include "browser/engine/webengine/webengineprofile.h"
#include "browser/pageanswers.h"

#include <QAuthenticator>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <QWebEngineQuotaRequest>
#endif

#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace browser::engine {

namespace {

// The engine asks "leave this page?" through javaScriptConfirm with this text of its own.
bool isLeaveQuestion(const QString &message)
{
    static const QString leave = QCoreApplication::translate(
        "QWebEnginePage",
        "Are you sure you want to leave this page? Changes that you made may not be saved.");
    return message == leave;
}

// Ends a process at once; empty when it worked, otherwise why not.
QString endProcess(qint64 pid)
{
#if defined(Q_OS_UNIX)
    if (::kill(pid_t(pid), SIGKILL) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
#elif defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    const bool ended = process && TerminateProcess(process, 1);
    const DWORD error = GetLastError();
    if (process)
        CloseHandle(process);
    return ended ? QString() : QStringLiteral("error %1").arg(error);
#else
    Q_UNUSED(pid);
    return QStringLiteral("not supported here");
#endif
}

class Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, PageAnswers &answers, QObject *parent);

protected:
    QWebEnginePage *createWindow(WebWindowType) override
    {
        // No page of its own for a new window: answerNewWindow decides, knowing whether the
        // user clicked for it.
        return nullptr;
    }
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override
    {
        m_answers.alert(securityOrigin, msg);
    }
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override
    {
        if (isLeaveQuestion(msg))
            return m_answers.leave(securityOrigin);
        return m_answers.confirm(securityOrigin, msg);
    }
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &,
                          QString *) override
    {
        return m_answers.prompt(securityOrigin, msg);
    }
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // Accepted, an address of a scheme the engine does not show itself (mailto:, ssh:…)
        // goes to the desktop (QDesktopServices), which starts whatever program claims it.
        if (PageAnswers::showsScheme(url))
            return true;
        m_answers.schemeRefused(this->url(), url);
        return false;
    }
    // A page's console is its own business: by default the engine copies it to stderr.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        m_answers.noFileChosen(url());
        return {};
    }

private:
    void answerLogin(const QUrl &url, QAuthenticator *authenticator);
    void answerCertificate(const QWebEngineCertificateError &error);
    void answerNewWindow(QWebEngineNewWindowRequest &request);

    PageAnswers &m_answers;
    QTimer m_popupsUnheard; // while it runs, the engine refuses popups without telling
};

Page::Page(QWebEngineProfile *profile, PageAnswers &answers, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_answers(answers)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // From 6.8 the engine keeps answers in the profile (permissions.json) and answers later
    // requests itself, silently; asked every time, each denial is ours and gets its line.
    this->profile()->setPersistentPermissionsPolicy(
        QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    connect(this, &QWebEnginePage::permissionRequested, this,
            [this](QWebEnginePermission permission) {
                permission.deny();
                m_answers.permissionDenied(
                    permission.origin(),
                    QString::fromLatin1(QMetaEnum::fromType<QWebEnginePermission::PermissionType>()
                                            .valueToKey(int(permission.permissionType()))));
            });
#else
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &securityOrigin, Feature feature) {
                setFeaturePermission(securityOrigin, feature, PermissionDeniedByUser);
                m_answers.permissionDenied(
                    securityOrigin,
                    QString::fromLatin1(QMetaEnum::fromType<Feature>().valueToKey(feature)));
            });
#endif
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Later engines have no persistent quota to ask for.
    connect(this, &QWebEnginePage::quotaRequested, this,
            [](QWebEngineQuotaRequest request) { request.reject(); });
#endif
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    // No certificate and nobody asked: a site that only asks for one loads.
    connect(this, &QWebEnginePage::selectClientCertificate, this,
            [this](QWebEngineClientCertificateSelection selection) {
                selection.selectNone();
                m_answers.clientCertificateRefused(selection.host());
            });
    connect(this, &QWebEnginePage::authenticationRequired, this, &Page::answerLogin);
    // No proxy login is ever given: an empty one makes the engine retry dozens of times.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                *authenticator = QAuthenticator();
                m_answers.proxyLoginRefused(proxyHost);
            });
    connect(this, &QWebEnginePage::certificateError, this, &Page::answerCertificate);
    connect(this, &QWebEnginePage::newWindowRequested, this, &Page::answerNewWindow);
    // Chromium's own popup blocker refuses a window opened without a click before anything
    // is made, but tells no one. So it is switched on only after a page's first such window
    // has been turned down here (and logged), and off again a minute later: a page that keeps
    // opening windows costs one refused window a minute, not one per try.
    m_popupsUnheard.setSingleShot(true);
    m_popupsUnheard.setInterval(std::chrono::minutes(1));
    connect(&m_popupsUnheard, &QTimer::timeout, this, [this] {
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    });
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Every address of another program's scheme comes to acceptNavigationRequest, which turns
    // it down and says so. By default the engine asks there only of those clicked for, and
    // drops the others without a word.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

void Page::answerNewWindow(QWebEngineNewWindowRequest &request)
{
    // Taken in, the new window's contents would replace the page's before their address is
    // turned down, and the pane would show nothing.
    if (!PageAnswers::showsScheme(request.requestedUrl())) {
        m_answers.schemeRefused(url(), request.requestedUrl());
        return;
    }
    // A window the user clicked for loads here, in the pane, as a link would.
    if (request.isUserInitiated()) {
        request.openIn(this);
        return;
    }
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_popupsUnheard.start();
    m_answers.popupRefused(url(), request.requestedUrl());
}

void Page::answerLogin(const QUrl &url, QAuthenticator *authenticator)
{
    if (const auto login = m_answers.login(url, authenticator->realm())) {
        authenticator->setUser(login->user);
        authenticator->setPassword(login->password);
        return;
    }
    // A null authenticator turns the request down: the server's own page shows. An empty
    // login instead makes the engine ask again and again.
    *authenticator = QAuthenticator();
}

void Page::answerCertificate(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError answer = error;
    CertificateProblem problem;
    problem.url = error.url();
    problem.hostPort = PageAnswers::hostPort(error.url());
    problem.description = error.description();
    problem.overridable = error.isOverridable();
    const QList<QSslCertificate> chain = error.certificateChain();
    if (!chain.isEmpty())
        problem.fingerprint =
            common::fingerprintText(chain.first().digest(QCryptographicHash::Sha256));
    if (m_answers.certificate(problem))
        answer.acceptCertificate();
    else
        answer.rejectCertificate();
}

// The engine's view, kept from opening anything over the pane.
class View : public QWebEngineView
{
public:
    // `pressed` is called at each press of a mouse button on the page, before the page gets it.
    View(QWidget *parent, PageAnswers &answers, std::function<void()> pressed)
        : QWebEngineView(parent)
        , m_answers(answers)
        , m_pressed(std::move(pressed))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The page's input goes to the widget the engine draws it in, a child of the view.
        if (event->type() == QEvent::MouseButtonPress)
            m_pressed();
        if (event->type() == QEvent::Show) {
            auto *box = qobject_cast<QDialog *>(watched);
            if (box && box->isWindow())
                turnDown(box);
        }
        return QWebEngineView::eventFilter(watched, event);
    }

protected:
    // No menu opens over a pane: not the engine's (asked for by a right click, the menu key
    // or Shift+F10 in the page), nor a parent's.
    void contextMenuEvent(QContextMenuEvent *event) override { event->accept(); }

    // Watches what the engine puts under the view for boxes it opens on its own.
    void childEvent(QChildEvent *event) override
    {
        // The engine makes its boxes (the colour picker, and the message and file boxes of
        // any question the page does not answer itself) as children of the view. A child is
        // not fully made yet when it is added: what it is shows once it is shown.
        if (event->child()->isWidgetType()) {
            if (event->added())
                event->child()->installEventFilter(this);
            else if (event->removed())
                event->child()->removeEventFilter(this);
        }
        QWebEngineView::childEvent(event);
    }

private:
    void turnDown(QDialog *box)
    {
        // The Show event comes before the window is mapped: kept off the screen and blocking
        // nothing, the box is rejected once whoever opened it is waiting for its answer
        // (open() has returned, or exec() runs its loop), which then gets Cancel. Native
        // boxes, which would show before this, are switched off in prepare().
        // Not modal first: off the screen, a modal box would still block the window, and for
        // good, as its window goes without being hidden.
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DontShowOnScreen);
        QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        QString what;
        if (box->inherits("QColorDialog"))
            what = QStringLiteral("colour picker");
        else if (box->inherits("QFileDialog"))
            what = QStringLiteral("file box");
        else
            what = QStringLiteral("box \"%1\"").arg(box->windowTitle().left(100));
        m_answers.boxNotShown(url(), what);
    }

    PageAnswers &m_answers;
    std::function<void()> m_pressed;
};

Ending endingOf(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return Ending::Normal;
    case QWebEnginePage::CrashedTerminationStatus:
        return Ending::Crashed;
    case QWebEnginePage::KilledTerminationStatus:
        return Ending::Killed;
    case QWebEnginePage::AbnormalTerminationStatus:
        break;
    }
    return Ending::Abnormal;
}

} // namespace

WebView *createWebView(QWidget *parent, PageAnswers &answers, Profile *profile)
{
    return new WebEngineView(parent, answers, profile);
}

WebEngineView::WebEngineView(QWidget *parent, PageAnswers &answers, Profile *profile)
    : WebView(parent)
    , m_answers(answers)
    , m_view(new View(parent, answers, [this] { Q_EMIT pagePressed(); }))
{
    auto *own = static_cast<WebEngineProfile *>(profile ? profile : Profile::persistent());
    // Set before anything asks for page(), so no page of the default profile is made.
    m_view->setPage(new Page(own->qtProfile(), answers, m_view));
    QWebEnginePage *page = m_view->page();
    connect(page, &QWebEnginePage::loadStarted, this, &WebView::loadStarted);
    // The end of a load is told as loadingChanged() tells it, which Qt WebEngine emits right
    // after loadFinished() with what the load answered.
    auto finished = [this](bool ok) {
        // Once a load has shown its page, the page's own address holds: Qt WebEngine 6.11 does
        // not tell an address again that it had before the load (a page that wrote its
        // fragment back). A load that ended otherwise (replaced, failed) keeps the one asked.
        if (ok)
            m_asked.clear();
        Q_EMIT loadFinished(ok);
    };
    connect(page, &QWebEnginePage::loadingChanged, this, [this, finished](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            m_httpStatus = 0;
            return;
        }
        // The engine names the status only when it is an error (400 and above); a page it
        // showed from an HTTP address otherwise came with a success.
        const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
        // Without a certificate of the user's to offer, the engine goes on without one unasked,
        // and tells only the failed handshake of a site that requires one
        // (ERR_SSL_CLIENT_AUTH_CERT_NEEDED, ERR_BAD_SSL_CLIENT_AUTH_CERT).
        if (!ok && info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain
            && (qAbs(info.errorCode()) == 110 || qAbs(info.errorCode()) == 117))
            m_answers.clientCertificateRefused(info.url());
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            m_httpStatus = info.errorCode();
        else if (ok && info.url().scheme().startsWith(QLatin1String("http")))
            m_httpStatus = 200;
        else
            m_httpStatus = 0;
        finished(ok);
    });
    connect(page, &QWebEnginePage::titleChanged, this, &WebView::titleChanged);
    // From the page's own address on, that is the one shown.
    connect(page, &QWebEnginePage::urlChanged, this, [this] { m_asked.clear(); });
    connect(page, &QWebEnginePage::renderProcessPidChanged, this, &WebView::rendererChanged);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                Q_EMIT rendererEnded(endingOf(status), exitCode);
            });
}

QWebEnginePage *WebEngineView::qtPage() const
{
    return m_view->page();
}

QWidget *WebEngineView::widget() const
{
    return m_view;
}

void WebEngineView::load(const QUrl &url)
{
    // A page may say it stays fresh for a year; a slot's load still asks the server, as a
    // browser's reload does: the engine revalidates its copy of the page (its pictures and
    // scripts come from the cache as the page's headers allow). By itself the engine asks
    // only when the address is the one shown, and takes the page from its cache otherwise.
    // (A reload would also ask, but it reloads what is shown, not the slot's address.)
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        QWebEngineHttpRequest request(url);
        request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("max-age=0"));
        m_view->page()->load(request);
        // The page tells the new address a turn later; until then the one asked is shown.
        if (url != this->url())
            m_asked = url;
        return;
    }
    m_asked.clear();
    m_view->setUrl(url);
}

void WebEngineView::showHtml(const QString &html)
{
    m_view->setHtml(html);
}

QUrl WebEngineView::url() const
{
    return m_asked.isValid() ? m_asked : m_view->url();
}

QString WebEngineView::title() const
{
    return m_view->title();
}

void WebEngineView::probe(std::function<void()> answered)
{
    m_view->page()->runJavaScript(QStringLiteral("1"), QWebEngineScript::ApplicationWorld,
                                  [answered = std::move(answered)](const QVariant &answer) {
                                      if (answer.toInt() == 1)
                                          answered();
                                  });
}

bool WebEngineView::hasRenderer() const
{
    return m_view->page()->renderProcessPid() > 0;
}

QString WebEngineView::endRenderer()
{
    const qint64 pid = m_view->page()->renderProcessPid();
    return pid > 0 ? endProcess(pid) : QStringLiteral("no renderer");
}

void WebEngineView::runScript(const QString &script, std::function<void(const QVariant &)> result)
{
    m_view->page()->runJavaScript(script, QWebEngineScript::MainWorld, std::move(result));
}

QImage WebEngineView::shownPicture() const
{
    if (!m_view->isVisible())
        return {};
    return m_view->grab().toImage();
}

void WebEngineView::pagePicture(std::function<void(const QImage &)> done)
{
    // The view draws itself into the picture, whatever is above it.
    done(shownPicture());
}

std::optional<qint64> WebEngineView::rendererPid() const
{
    const qint64 pid = m_view->page()->renderProcessPid();
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

} // namespace browser::engine
