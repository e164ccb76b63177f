#include "browser/engine/webkit/webkitview.h"

#include "common/fingerprint.h"
#include "common/pageaddress.h"
#include "browser/engine/webkit/hstsguard.h"
#include "browser/engine/webkit/webkitprofile.h"
#include "browser/engine/webkit/webprocesses.h"
#include "browser/engine/webkit/x11focus.h"
#include "browser/pageanswers.h"

#include <QCryptographicHash>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtMath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Last: X11's macros (None, Bool, FocusIn...) clash with Qt's names.
#include <gdk/gdkx.h>
// Qt's focus and key events are meant below, not X's.
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease

#include <memory>

namespace browser::engine {

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QUrl urlOf(const char *uri)
{
    return uri ? QUrl(text(uri)) : QUrl();
}

// What the engine says of a certificate it refused, in the words a user reads.
QString certificateDescription(GTlsCertificateFlags flags)
{
    static const std::pair<GTlsCertificateFlags, const char *> reasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is not for this site's address"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "it could not be checked"},
    };
    QStringList found;
    for (const auto &[flag, reason] : reasons) {
        if (flags & flag)
            found << QString::fromLatin1(reason);
    }
    if (found.isEmpty())
        return QStringLiteral("the certificate is not trusted");
    return QStringLiteral("the certificate is not trusted: ") + found.join(QStringLiteral(", "));
}

QString fingerprintOf(GTlsCertificate *certificate)
{
    GByteArray *der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (!der)
        return {};
    const QByteArray bytes(reinterpret_cast<const char *>(der->data), qsizetype(der->len));
    g_byte_array_unref(der);
    return common::fingerprintText(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// "WebKitGeolocationPermissionRequest" -> "Geolocation".
QString permissionName(WebKitPermissionRequest *request)
{
    QString name = text(G_OBJECT_TYPE_NAME(request));
    if (name.startsWith(QLatin1String("WebKit")))
        name.remove(0, 6);
    if (name.endsWith(QLatin1String("PermissionRequest")))
        name.chop(17);
    return name;
}

bool isAttachment(WebKitURIResponse *response)
{
    SoupMessageHeaders *headers = webkit_uri_response_get_http_headers(response);
    if (!headers)
        return false;
    char *disposition = nullptr;
    const bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr)
        && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

QVariant variantOf(JSCValue *value)
{
    if (jsc_value_is_undefined(value))
        return {};
    char *json = jsc_value_to_json(value, 0);
    if (!json)
        return {};
    // Wrapped, so a bare number or string parses too.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + json + QByteArray("]"));
    g_free(json);
    return document.array().at(0).toVariant();
}

// What an asynchronous call hands back, if its view is still there.
template <typename Answer>
struct Pending
{
    QPointer<WebKitView> view;
    Answer answer;
};

} // namespace

struct WebKitView::Handlers
{
    static void loadChanged(WebKitWebView *, WebKitLoadEvent event, WebKitView *self)
    {
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            if (!self->m_sequence.started())
                break;
            self->m_failedUrl.clear();
            self->m_failure.clear();
            self->m_httpStatus = 0;
            self->closePagePopups();
            Q_EMIT self->loadStarted();
            break;
        case WEBKIT_LOAD_COMMITTED:
            self->m_reloadable = self->m_postPending || self->m_htmlPending
                                     ? QUrl()
                                     : urlOf(webkit_web_view_get_uri(self->m_view));
            if (!self->m_sequence.committed())
                break;
            self->m_committedUrl = urlOf(webkit_web_view_get_uri(self->m_view));
            if (WebKitWebResource *page = webkit_web_view_get_main_resource(self->m_view)) {
                if (WebKitURIResponse *response = webkit_web_resource_get_response(page))
                    self->m_httpStatus = int(webkit_uri_response_get_status_code(response));
            }
            self->findProcessIfLost();
            // There is no telling when another web process takes the page (a new site may
            // get one); a committed load is where it would.
            Q_EMIT self->rendererChanged();
            break;
        case WEBKIT_LOAD_FINISHED:
            self->m_sequence.finished();
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        }
    }

    static gboolean loadFailed(WebKitWebView *, WebKitLoadEvent, const char *uri, GError *error,
                               WebKitView *self)
    {
        using Failure = LoadSequence::Failure;
        Failure how = Failure::Other;
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
            how = Failure::Replaced;
        else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            how = Failure::CancelledByNetwork;
        else if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                                 WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            how = Failure::TurnedDown;
        switch (self->m_sequence.failed(how, urlOf(uri))) {
        case LoadSequence::Verdict::Drop:
        case LoadSequence::Verdict::TryAgain:
            return TRUE;
        case LoadSequence::Verdict::KeepPage:
            // A response turned down (a download) leaves the page shown as it was.
            self->m_failedUrl = self->m_committedUrl;
            return TRUE;
        case LoadSequence::Verdict::Report:
            break;
        }
        self->m_failedUrl = urlOf(uri);
        self->m_httpStatus = 0;
        // The engine sent a plain load to https, as a policy of the host's has it.
        const QUrl asked = self->m_sequence.requested();
        if (asked.scheme() == QLatin1String("http") && self->m_failedUrl.scheme() == QLatin1String("https")
            && asked.host().compare(self->m_failedUrl.host(), Qt::CaseInsensitive) == 0)
            self->m_failure = QStringLiteral("%1 is to be loaded over https only (a policy the site "
                                             "sent earlier), and %2 fails")
                                  .arg(asked.host(), self->m_failedUrl.toDisplayString(QUrl::RemoveUserInfo));
        Q_EMIT self->loadFinished(false);
        // No error page of the engine's: the pane shows what it has to say.
        return TRUE;
    }

    static gboolean tlsErrors(WebKitWebView *view, const char *uri, GTlsCertificate *certificate,
                              GTlsCertificateFlags errors, WebKitView *self)
    {
        CertificateProblem problem;
        problem.url = urlOf(uri);
        problem.hostPort = PageAnswers::hostPort(problem.url);
        problem.description = certificateDescription(errors);
        problem.fingerprint = fingerprintOf(certificate);
        problem.overridable = true;
        if (!self->m_answers.certificate(problem))
            return FALSE; // load-failed follows and ends the load
        webkit_web_context_allow_tls_certificate_for_host(
            webkit_web_view_get_context(view), certificate,
            problem.url.host().toUtf8().constData());
        self->m_hsts->trust(problem.url.host());
        self->m_sequence.certificateAccepted(problem.url);
        return TRUE;
    }

    static void titleChanged(WebKitWebView *, GParamSpec *, WebKitView *self)
    {
        if (!self->m_sequence.blankShown())
            Q_EMIT self->titleChanged(self->title());
    }

    static void processTerminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                  WebKitView *self)
    {
        webprocesses::release(self);
        self->m_launcher = 0;
        if (!self->m_sequence.processEnded())
            return;
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            self->rendererGone(Ending::Normal);
            return;
        }
        // Killed from outside or crashed, the engine tells the same, and no exit code.
        self->rendererGone(Ending::Crashed);
    }

    static gboolean scriptDialog(WebKitWebView *, WebKitScriptDialog *dialog, WebKitView *self)
    {
        const QUrl origin = self->url();
        const QString message = text(webkit_script_dialog_get_message(dialog));
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            self->m_answers.alert(origin, message);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, self->m_answers.confirm(origin, message));
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Cancel: the text is left unset, and the page gets null.
            self->m_answers.prompt(origin, message);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, self->m_answers.leave(origin));
            break;
        }
        return TRUE;
    }

    static gboolean permission(WebKitWebView *, WebKitPermissionRequest *request, WebKitView *self)
    {
        webkit_permission_request_deny(request);
        self->m_answers.permissionDenied(self->url(), permissionName(request));
        return TRUE;
    }

    static gboolean authenticate(WebKitWebView *view, WebKitAuthenticationRequest *request,
                                 WebKitView *self)
    {
        const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
        if (scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED
            || scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
            QUrl url;
            url.setScheme(QStringLiteral("https"));
            url.setHost(text(webkit_authentication_request_get_host(request)));
            url.setPort(int(webkit_authentication_request_get_port(request)));
            self->m_answers.clientCertificateRefused(url);
            // Going on without one: a site that only asks loads, one that requires one ends
            // the handshake and the load fails with the reason above. (Cancelling would fail
            // both.)
            webkit_authentication_request_authenticate(request, nullptr);
            return TRUE;
        }
        if (webkit_authentication_request_is_for_proxy(request)) {
            self->m_answers.proxyLoginRefused(text(webkit_authentication_request_get_host(request)));
            webkit_authentication_request_authenticate(request, nullptr);
            return TRUE;
        }
        // The address being loaded; its scheme, host and port are the request's.
        QUrl url = urlOf(webkit_web_view_get_uri(view));
        url.setHost(text(webkit_authentication_request_get_host(request)));
        url.setPort(int(webkit_authentication_request_get_port(request)));
        const QString realm = text(webkit_authentication_request_get_realm(request));
        if (const auto login = self->m_answers.login(url, realm)) {
            WebKitCredential *credential = webkit_credential_new(
                login->user.toUtf8().constData(), login->password.toUtf8().constData(),
                WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(request, credential);
            webkit_credential_free(credential);
        } else {
            // No login: the server's own refusal page shows. Cancelling instead makes the
            // engine ask again.
            webkit_authentication_request_authenticate(request, nullptr);
        }
        return TRUE;
    }

    // What a host trusted by its pin answers may leave an HSTS policy: dropped at once.
    static void resourceLoadStarted(WebKitWebView *, WebKitWebResource *resource,
                                    WebKitURIRequest *request, WebKitView *self)
    {
        const QUrl url = urlOf(webkit_uri_request_get_uri(request));
        if (url.scheme() != QLatin1String("https") || !self->m_hsts->isTrusted(url.host()))
            return;
        struct Watch
        {
            QPointer<HstsGuard> guard;
            QString host;
        };
        g_signal_connect_data(
            resource, "notify::response",
            G_CALLBACK(+[](WebKitWebResource *, GParamSpec *, Watch *watch) {
                if (watch->guard)
                    watch->guard->drop({watch->host});
            }),
            new Watch{self->m_hsts, url.host()},
            [](gpointer watch, GClosure *) { delete static_cast<Watch *>(watch); }, GConnectFlags(0));
    }

    static gboolean decidePolicy(WebKitWebView *, WebKitPolicyDecision *decision,
                                 WebKitPolicyDecisionType type, WebKitView *self)
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // An address of another program's scheme (mailto:, ssh:…) goes nowhere, in a
            // frame or a new window alike, and the page shown stays.
            WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest *request = webkit_navigation_action_get_request(action);
            const QUrl requested = urlOf(webkit_uri_request_get_uri(request));
            if (PageAnswers::showsScheme(requested)) {
                // Any frame's: reloading too seldom only costs a wait.
                if (qstrcmp(webkit_uri_request_get_http_method(request), "POST") == 0)
                    self->m_postPending = true;
                return FALSE;
            }
            webkit_policy_decision_ignore(decision);
            self->m_answers.schemeRefused(self->url(), requested);
            return TRUE;
        }
        auto *responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // What cannot be shown would be downloaded: nothing is written to disk.
        if (!webkit_response_policy_decision_is_mime_type_supported(responseDecision)
            || isAttachment(webkit_response_policy_decision_get_response(responseDecision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static GtkWidget *create(WebKitWebView *, WebKitNavigationAction *action, WebKitView *self)
    {
        const QUrl requested =
            urlOf(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // A window the user clicked for loads here, in the pane, as a link would.
        if (webkit_navigation_action_is_user_gesture(action))
            QTimer::singleShot(0, self, [self, requested] { self->load(requested); });
        else
            self->m_answers.popupRefused(self->url(), requested);
        return nullptr;
    }

    static gboolean buttonPress(GtkWidget *widget, GdkEventButton *event, WebKitView *self)
    {
        // A right click never reaches the page, nor does its release.
        if (event->button == 3)
            return TRUE;
        gtk_widget_grab_focus(widget);
        self->pageClicked();
        Q_EMIT self->pagePressed();
        return FALSE;
    }

    static gboolean buttonRelease(GtkWidget *, GdkEventButton *event, WebKitView *)
    {
        return event->button == 3;
    }

    static gboolean refuse(WebKitWebView *)
    {
        return TRUE;
    }

    static gboolean fileChooser(WebKitWebView *, WebKitFileChooserRequest *request, WebKitView *self)
    {
        webkit_file_chooser_request_cancel(request);
        self->m_answers.noFileChosen(self->url());
        return TRUE;
    }

    static gboolean colorChooser(WebKitWebView *, WebKitColorChooserRequest *request, WebKitView *self)
    {
        webkit_color_chooser_request_cancel(request);
        self->m_answers.boxNotShown(self->url(), QStringLiteral("colour picker"));
        return TRUE;
    }

    static gboolean print(WebKitWebView *, WebKitPrintOperation *, WebKitView *self)
    {
        self->m_answers.boxNotShown(self->url(), QStringLiteral("print box"));
        return TRUE;
    }

    static gboolean notification(WebKitWebView *, WebKitNotification *, WebKitView *self)
    {
        self->m_answers.boxNotShown(self->url(), QStringLiteral("notification"));
        return TRUE;
    }
};

WebKitView::WebKitView(QWidget *parent, PageAnswers &answers, WebKitProfile *profile)
    : WebView(parent)
    , m_answers(answers)
    , m_hsts(profile->hsts())
    , m_cancellable(g_cancellable_new())
    , m_sequence([this] { return m_hsts->isBusy(); }, [this] { return url(); })
{
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(profile->context()));
    WebKitSettings *settings = webkit_web_view_get_settings(m_view);
    // Software drawing: the GPU process and its buffers cost more than a refreshing page gains.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // A pane never fills the screen: pages are told so (as Qt WebEngine tells them) and offer
    // no control for it.
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    // Windows opened without a click reach `create`, where they are refused and logged.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    QObject::connect(&m_sequence, &LoadSequence::loadNow, this, [this](const QUrl &url) {
        m_failure.clear();
        noteProcessStarted([this, &url] { navigate(url); });
    });
    QObject::connect(&m_sequence, &LoadSequence::blankNow, this, [this] {
        noteProcessStarted([this] { webkit_web_view_load_uri(m_view, "about:blank"); });
    });
    QObject::connect(&m_sequence, &LoadSequence::askPage, this, [this](quint64 load) {
        afterScript([this, load] { m_sequence.pageAnswered(load); });
    });
    QObject::connect(&m_sequence, &LoadSequence::loadSucceeded, this,
                     [this] { Q_EMIT loadFinished(true); });
    // Policies of pinned hosts kept from before go before the first load, and the loads that
    // waited for a removal go once it is done.
    QObject::connect(&m_answers, &PageAnswers::certificatePinsChanged, this,
                     [this] { m_hsts->drop(m_answers.pinnedHosts()); });
    m_hsts->drop(m_answers.pinnedHosts());
    QObject::connect(m_hsts, &HstsGuard::settled, this, [this] { m_sequence.heldEnded(); });

    auto connect = [this](gpointer instance, const char *signal, auto handler) {
        g_signal_connect(instance, signal, G_CALLBACK(handler), this);
    };
    connect(m_view, "load-changed", &Handlers::loadChanged);
    connect(m_view, "load-failed", &Handlers::loadFailed);
    connect(m_view, "load-failed-with-tls-errors", &Handlers::tlsErrors);
    connect(m_view, "notify::title", &Handlers::titleChanged);
    connect(m_view, "web-process-terminated", &Handlers::processTerminated);
    connect(m_view, "script-dialog", &Handlers::scriptDialog);
    connect(m_view, "permission-request", &Handlers::permission);
    connect(m_view, "authenticate", &Handlers::authenticate);
    connect(m_view, "decide-policy", &Handlers::decidePolicy);
    connect(m_view, "resource-load-started", &Handlers::resourceLoadStarted);
    connect(m_view, "create", &Handlers::create);
    connect(m_view, "button-press-event", &Handlers::buttonPress);
    connect(m_view, "button-release-event", &Handlers::buttonRelease);
    connect(m_view, "run-file-chooser", &Handlers::fileChooser);
    connect(m_view, "run-color-chooser", &Handlers::colorChooser);
    connect(m_view, "print", &Handlers::print);
    connect(m_view, "show-notification", &Handlers::notification);
    // No menu from the menu key or Shift+F10; no full screen.
    g_signal_connect(m_view, "context-menu", G_CALLBACK(&Handlers::refuse), nullptr);
    g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(&Handlers::refuse), nullptr);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Untitled, GTK names it after the program, as the main window is named: scripts that
    // find the window by its name would find this one too.
    gtk_window_set_title(GTK_WINDOW(m_window), "page view");
    // A close request sent to it would destroy the page's view under the pane, and the
    // window's close would then act on what is gone: only the main window closes.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&Handlers::refuse), nullptr);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_realize(m_window);
    GdkWindow *gdkWindow = gtk_widget_get_window(m_window);
    // GTK draws a toplevel's next frame once the compositor says the last one is on screen,
    // and no compositor says so of a window it does not manage: the page would stay black
    // under mutter or KWin.
    gdk_x11_window_set_frame_sync_enabled(gdkWindow, FALSE);
    // Keys only once the page has the focus (x11focus.h).
    x11focus::takeKeys(m_window, false);

    m_embedded = QWindow::fromWinId(WId(gdk_x11_window_get_xid(gdkWindow)));
    m_container = QWidget::createWindowContainer(m_embedded, parent);
    // Tab stays among Qt's widgets; a click gives the page the keyboard.
    m_container->setFocusPolicy(Qt::NoFocus);
    m_container->installEventFilter(this);
    m_focusToken = new QWidget(parent);
    m_focusToken->setObjectName(QStringLiteral("pageKeys"));
    m_focusToken->setFocusPolicy(Qt::NoFocus);
    m_focusToken->setFixedSize(0, 0);
    m_focusToken->installEventFilter(this);
    x11focus::pairToken(m_focusToken, m_window);
    // Once Qt has put the window in its place and mapped it, GTK may draw in it.
    QObject::connect(m_embedded, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            return;
        x11focus::leaveKeysToParent(m_embedded->winId());
        followVisibility();
    });
    m_sequence.warmUp();
}

WebKitView::~WebKitView()
{
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    g_signal_handlers_disconnect_by_data(m_view, this);
    webprocesses::release(this);
    x11focus::forget(m_window);
    releaseWindow();
    delete m_focusToken.data();
    delete m_container.data();
    gtk_widget_destroy(m_window);
}

void WebKitView::releaseWindow()
{
    // Back to the root before Qt lets go of it: X destroys a window with its parent, and
    // GTK, which dies of any X error, would then act on one that is gone.
    gtk_widget_hide(m_window);
    GdkDisplay *display = gtk_widget_get_display(m_window);
    gdk_x11_display_error_trap_push(display);
    XReparentWindow(gdk_x11_display_get_xdisplay(display),
                    gdk_x11_window_get_xid(gtk_widget_get_window(m_window)),
                    gdk_x11_get_default_root_xwindow(), 0, 0);
    gdk_x11_display_error_trap_pop_ignored(display);
    gdk_display_sync(display);
}

bool WebKitView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_container) {
        switch (event->type()) {
        case QEvent::Resize:
            followContainerSize();
            break;
        case QEvent::Show:
        case QEvent::ParentChange:
            watchTopLevel();
            break;
        default:
            break;
        }
    } else if (watched == m_focusToken) {
        switch (event->type()) {
        case QEvent::FocusIn:
            // Also when the window comes back to the front with the page focused last.
            x11focus::giveTo(m_window, static_cast<QFocusEvent *>(event)->reason()
                                           == Qt::ActiveWindowFocusReason);
            break;
        case QEvent::FocusOut:
            // To another widget of the window: the keys go back to Qt. (A window left for
            // another keeps its focus where the window manager put it, and the page its
            // keys for when the window comes back.)
            if (static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason)
                x11focus::takeBackFrom(m_window);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (x11focus::passKey(m_window, static_cast<QKeyEvent *>(event)))
                return true;
            break;
        default:
            break;
        }
    }
    return WebView::eventFilter(watched, event);
}

void WebKitView::pageClicked()
{
    x11focus::giveTo(m_window);
    // The token takes Qt's focus, so no field shows a caret while the page has the keys, and
    // the page has them again when the window comes back to the front.
    if (m_focusToken)
        m_focusToken->setFocus(Qt::MouseFocusReason);
}

void WebKitView::closePagePopups()
{
    // A <select> list is a popup window of GTK's with the pointer grabbed, and it would stay
    // over the next page and swallow the click that closes it. Escape closes it as the user
    // would, so WebKit lets go of the grab and tells the page.
    GList *windows = gtk_window_list_toplevels();
    for (GList *each = windows; each; each = each->next)
        g_object_ref(each->data); // an Escape may destroy the popup
    for (GList *each = windows; each; each = each->next) {
        auto *popup = GTK_WINDOW(each->data);
        GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(popup));
        if (gtk_window_get_transient_for(popup) != GTK_WINDOW(m_window)
            || gtk_window_get_window_type(popup) != GTK_WINDOW_POPUP
            || gtk_window_get_type_hint(popup) != GDK_WINDOW_TYPE_HINT_COMBO
            || !gtk_widget_get_visible(GTK_WIDGET(popup)) || !gdkWindow)
            continue;
        GdkEvent *escape = gdk_event_new(GDK_KEY_PRESS);
        escape->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
        escape->key.keyval = GDK_KEY_Escape;
        escape->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(escape, gdk_seat_get_keyboard(
                                         gdk_display_get_default_seat(gdk_window_get_display(gdkWindow))));
        gtk_widget_event(GTK_WIDGET(popup), escape);
        gdk_event_free(escape);
    }
    g_list_free_full(windows, g_object_unref);
    // A tooltip of the old page goes with it; the new page's come back when hovered.
    if (gtk_widget_get_has_tooltip(GTK_WIDGET(m_view))) {
        gtk_widget_set_has_tooltip(GTK_WIDGET(m_view), FALSE);
        gtk_widget_trigger_tooltip_query(GTK_WIDGET(m_view));
    }
}

void WebKitView::watchTopLevel()
{
    QWindow *top = m_container ? m_container->window()->windowHandle() : nullptr;
    if (top == m_topLevel)
        return;
    if (m_topLevel)
        disconnect(m_topLevel, &QWindow::visibilityChanged, this, nullptr);
    m_topLevel = top;
    if (top)
        connect(top, &QWindow::visibilityChanged, this, &WebKitView::followVisibility);
    followVisibility();
}

void WebKitView::followVisibility()
{
    // A minimized window's pages stop drawing, as a browser's do: GTK's window is unmapped,
    // and WebKit tells the page it is hidden.
    const bool minimized = m_topLevel && m_topLevel->visibility() == QWindow::Minimized;
    if (!minimized && m_embedded->isVisible())
        gtk_widget_show(m_window);
    else if (minimized)
        gtk_widget_hide(m_window);
}

void WebKitView::followContainerSize()
{
    // GTK's scale is a whole number (engine.cpp sets it from Qt's); the page's zoom makes up
    // the rest of a fractional one, so the page fills the pane at Qt's device pixel ratio.
    const qreal ratio = m_container->devicePixelRatioF();
    const int gdkScale = gdk_window_get_scale_factor(gtk_widget_get_window(m_window));
    const QSizeF size = QSizeF(m_container->size()) * ratio / gdkScale;
    gtk_window_resize(GTK_WINDOW(m_window), qMax(1, qCeil(size.width())),
                      qMax(1, qCeil(size.height())));
    webkit_web_view_set_zoom_level(m_view, ratio / gdkScale);
}

void WebKitView::load(const QUrl &url)
{
    // A script address runs in the page shown, as typed into an address bar.
    if (url.scheme() == QLatin1String("javascript")) {
        const QByteArray script = QUrl::fromPercentEncoding(url.toEncoded().mid(11)).toUtf8();
        webkit_web_view_evaluate_javascript(m_view, script.constData(), script.size(), nullptr,
                                            nullptr, m_cancellable, nullptr, nullptr);
        return;
    }
    m_sequence.load(url);
}

void WebKitView::showHtml(const QString &html)
{
    m_sequence.showingHtml();
    m_htmlPending = true;
    // In place of the page at the current address, as the engine shows its own error pages:
    // loading that address again stays with the site, where a page of no address would have
    // the engine hand the load over to another web process (which then at times loses a
    // certificate error, and with it the load).
    const QByteArray address = url().toEncoded();
    noteProcessStarted([&] {
        webkit_web_view_load_alternate_html(m_view, html.toUtf8().constData(),
                                            address.isEmpty() ? "about:blank" : address.constData(),
                                            nullptr);
    });
}

QUrl WebKitView::url() const
{
    if (m_sequence.blankShown())
        return m_sequence.shownMeanwhile();
    if (m_failedUrl.isValid())
        return m_failedUrl;
    return urlOf(webkit_web_view_get_uri(m_view));
}

QString WebKitView::title() const
{
    if (m_sequence.blankShown())
        return {};
    return text(webkit_web_view_get_title(m_view));
}

void WebKitView::afterScript(std::function<void()> answered)
{
    // A script's answer comes after what the page told before it, its title included.
    using Probe = Pending<std::function<void()>>;
    auto *pending = new Probe{this, std::move(answered)};
    webkit_web_view_evaluate_javascript(
        m_view, "1", -1, "torvelle-watch", nullptr, m_cancellable,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<Probe> pending(static_cast<Probe *>(data));
            GError *error = nullptr;
            JSCValue *value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value)
                g_object_unref(value);
            if (error) {
                g_error_free(error);
                return;
            }
            if (pending->view)
                pending->answer();
        },
        pending);
}

void WebKitView::probe(std::function<void()> answered)
{
    // A message no one in the web process takes is sent back "unhandled" by its main thread,
    // as a script's answer would be, but runs no script on either side: a script's result
    // would need a JavaScript context here too, which made the watch cost several times more.
    using Probe = Pending<std::function<void()>>;
    auto *pending = new Probe{this, std::move(answered)};
    webkit_web_view_send_message_to_page(
        m_view, webkit_user_message_new("torvelle-watch", nullptr), m_cancellable,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<Probe> pending(static_cast<Probe *>(data));
            GError *error = nullptr;
            WebKitUserMessage *reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (reply)
                g_object_unref(reply);
            const bool unhandled = error
                && g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR,
                                   WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
            if (error)
                g_error_free(error);
            if ((reply || unhandled) && pending->view)
                pending->answer();
        },
        pending);
}

QString WebKitView::endRenderer()
{
    if (!m_sequence.hasRenderer())
        return QStringLiteral("there is no renderer");
    webkit_web_view_terminate_web_process(m_view);
    // The engine tells of it before returning, unless it had no process running.
    rendererGone(Ending::Normal);
    return {};
}

void WebKitView::navigate(const QUrl &url)
{
    // A navigation from here has WebKit's network process connect to the site ahead of the
    // load, and a load from an HTTP/1.1 site it has seen before waits for that connection.
    // Where the server asks for a client certificate, that connection never gets its
    // handshake done (the question is never handed on for a connection made ahead), and the
    // load waits 10 s for it and fails. A reload connects nothing ahead: the page shown, when
    // it is the site's page at that very address, is loaded again so.
    m_postPending = false;
    m_htmlPending = false;
    const QUrl loaded = common::pageAddress(url);
    if (m_answers.askedForClientCertificate(url) && m_reloadable == loaded
        && urlOf(webkit_web_view_get_uri(m_view)) == loaded) {
        webkit_web_view_reload(m_view);
        return;
    }
    webkit_web_view_load_uri(m_view, url.toEncoded().constData());
}

template <typename Call>
void WebKitView::noteProcessStarted(Call call)
{
    // Only a view without a live process of its own gets a new one at a load.
    const bool known = m_launcher > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(m_launcher));
    if (known) {
        call();
        return;
    }
    const QSet<qint64> before = webprocesses::launchers();
    call();
    const QSet<qint64> started = webprocesses::unclaimed(webprocesses::launchers()) - before;
    if (started.size() == 1) {
        m_launcher = *started.cbegin();
        webprocesses::claim(m_launcher, this);
    }
}

void WebKitView::findProcessIfLost()
{
    if (m_launcher > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(m_launcher)))
        return;
    const QSet<qint64> left = webprocesses::unclaimed(webprocesses::launchers());
    m_launcher = left.size() == 1 ? *left.cbegin() : 0;
    if (m_launcher > 0)
        webprocesses::claim(m_launcher, this);
}

QImage WebKitView::shownPicture() const
{
    // The X server's pixels of the GTK window, as the screen shows them.
    QScreen *screen = m_container ? m_container->screen() : nullptr;
    if (!screen || !m_container->isVisible())
        return {};
    return screen->grabWindow(m_container->winId(), 0, 0, m_container->width(), m_container->height())
            .toImage();
}

void WebKitView::pagePicture(std::function<void(const QImage &)> done)
{
    using Picture = Pending<std::function<void(const QImage &)>>;
    auto *pending = new Picture{this, std::move(done)};
    webkit_web_view_get_snapshot(
        m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, m_cancellable,
        [](GObject *object, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<Picture> pending(static_cast<Picture *>(data));
            GError *error = nullptr;
            cairo_surface_t *surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (error)
                g_error_free(error);
            QImage picture;
            if (surface && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
                cairo_surface_flush(surface);
                picture = QImage(cairo_image_surface_get_data(surface),
                                 cairo_image_surface_get_width(surface),
                                 cairo_image_surface_get_height(surface),
                                 cairo_image_surface_get_stride(surface),
                                 QImage::Format_ARGB32_Premultiplied)
                                  .copy();
            }
            if (surface)
                cairo_surface_destroy(surface);
            if (pending->view)
                pending->answer(picture);
        },
        pending);
}

std::optional<qint64> WebKitView::rendererPid() const
{
    const qint64 pid = m_sequence.hasRenderer() && m_launcher > 0 ? webprocesses::webProcessOf(m_launcher) : 0;
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

void WebKitView::rendererGone(Ending how)
{
    if (!m_sequence.rendererGone())
        return;
    Q_EMIT rendererChanged();
    Q_EMIT rendererEnded(how, 0);
}

void WebKitView::runScript(const QString &script, std::function<void(const QVariant &)> result)
{
    using Script = Pending<std::function<void(const QVariant &)>>;
    auto *pending = new Script{this, std::move(result)};
    const QByteArray source = script.toUtf8();
    webkit_web_view_evaluate_javascript(
        m_view, source.constData(), source.size(), nullptr, nullptr, m_cancellable,
        [](GObject *object, GAsyncResult *asyncResult, gpointer data) {
            const std::unique_ptr<Script> pending(static_cast<Script *>(data));
            GError *error = nullptr;
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object),
                                                                         asyncResult, &error);
            QVariant answer;
            if (value) {
                answer = variantOf(value);
                g_object_unref(value);
            }
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error)
                g_error_free(error);
            if (pending->view && !cancelled)
                pending->answer(answer);
        },
        pending);
}

WebView *createWebView(QWidget *parent, PageAnswers &answers, Profile *profile)
{
    auto *webkitProfile = qobject_cast<WebKitProfile *>(profile ? profile : Profile::persistent());
    Q_ASSERT(webkitProfile);
    return new WebKitView(parent, answers, webkitProfile);
}

} // namespace browser::engine
