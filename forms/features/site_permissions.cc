#include "site_permissions.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/site_data.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "permission_rules.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

const SitePermissionsHost* g_host = nullptr;
PermissionAnswers g_answers;
// The requests waiting for the user's answer, by kind: a second request of
// a kind that is being asked about waits for the same answer.
std::map<SitePermission, std::vector<WebKitPermissionRequest*>> g_waiting;
std::optional<bool> g_nextAnswer;
int g_asked = 0;

// The clipboard's request came with WebKitGTK 2.42, and products run on 2.36
// (the README's floor, which tools/check-floor holds the window to): its type
// is found by name instead of by its function. WebKit registers the type when
// it makes the first such request, before any reaches us; on older versions
// no request is one.
bool IsClipboardRequest(WebKitPermissionRequest* request) {
  const GType type = g_type_from_name("WebKitClipboardPermissionRequest");
  return type != 0 && G_TYPE_CHECK_INSTANCE_TYPE(request, type);
}

SitePermission KindOf(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return SitePermission::kNotifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return SitePermission::kLocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return SitePermission::kScreen;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return SitePermission::kCameraAndMicrophone;
    if (video) return SitePermission::kCamera;
    if (audio) return SitePermission::kMicrophone;
    return SitePermission::kOther;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return SitePermission::kDeviceList;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return SitePermission::kPointerLock;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return SitePermission::kMediaKeys;
  if (IsClipboardRequest(request)) return SitePermission::kClipboard;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return SitePermission::kSiteData;
  return SitePermission::kOther;
}

std::string OwnSite() {
  return g_host != nullptr && g_host->ownSite ? g_host->ownSite() : std::string();
}

bool IsOwnPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && IsOwnSitePage(uri, OwnSite());
}

// The user's answer to the question, in a dialog of the product's, owned by
// the window of the page that asked.
bool Ask(GtkWindow* parent, const std::string& question) {
  ++g_asked;
  if (g_nextAnswer) {
    const bool answer = *g_nextAnswer;
    g_nextAnswer.reset();
    return answer;
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_widget_set_name(dialog, "dlgSitePermission");
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption::kPermissionTitle).c_str());
  GtkWidget* deny = gtk_dialog_add_button(
      GTK_DIALOG(dialog), std::string(caption::kPermissionDeny).c_str(), GTK_RESPONSE_REJECT);
  GtkWidget* allow = gtk_dialog_add_button(
      GTK_DIALOG(dialog), std::string(caption::kPermissionAllow).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_widget_set_name(deny, "btnDeny");
  gtk_widget_set_name(allow, "btnAllow");
  // Enter or Escape refuses: nothing is granted by a key pressed for the page.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  if (parent == nullptr || !gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  const bool allowed = RunModal(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  return allowed;
}

void Answer(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

struct Question {
  SitePermission what;
  GtkWidget* view;  // a weak pointer: the window may close meanwhile
  std::string site;
};

gboolean AskNow(gpointer data) {
  Question* q = static_cast<Question*>(data);
  GtkWindow* parent = nullptr;
  if (q->view != nullptr) {
    GtkWidget* top = gtk_widget_get_toplevel(q->view);
    if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
  }
  // The run may have ended meanwhile (RunModal then answers at once); the
  // request is refused and no answer is kept.
  const bool allowed =
      Ask(parent != nullptr ? parent : MainWindow(), PermissionQuestion(q->what, q->site));
  if (!ModalLoopsEnded()) g_answers.Remember(q->what, allowed);
  Trace("permission-answered", allowed ? "allow" : "deny");
  std::vector<WebKitPermissionRequest*> waiting = std::move(g_waiting[q->what]);
  g_waiting.erase(q->what);
  for (WebKitPermissionRequest* r : waiting) {
    Answer(r, allowed);
    g_object_unref(r);
  }
  if (q->view != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(q->view), reinterpret_cast<gpointer*>(&q->view));
  delete q;
  return G_SOURCE_REMOVE;
}

// The site part of the page's address, as the question names it.
std::string SiteOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri != nullptr ? uri : "");
  gchar* text = webkit_security_origin_to_string(origin);
  std::string site = text != nullptr ? text : (uri != nullptr ? uri : "");
  g_free(text);
  webkit_security_origin_unref(origin);
  return site;
}

gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const SitePermission what = KindOf(request);
  const bool own = IsOwnPage(view);
  const PermissionVerdict verdict = DecidePermission(what, own, g_answers.Answer(what));
  Trace("permission-request", std::to_string(static_cast<int>(what)) + (own ? " own" : " foreign") +
                                  (verdict == PermissionVerdict::kAllow  ? " allow"
                                   : verdict == PermissionVerdict::kDeny ? " deny"
                                                                         : " ask"));
  if (verdict != PermissionVerdict::kAsk) {
    Answer(request, verdict == PermissionVerdict::kAllow);
    return TRUE;
  }
  // WebKit waits for a request that is kept; the question is asked from the
  // main loop rather than inside WebKit's signal.
  auto& waiting = g_waiting[what];
  waiting.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
  if (waiting.size() > 1) return TRUE;  // already being asked
  auto* q = new Question{what, GTK_WIDGET(view), SiteOf(view)};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&q->view));
  g_idle_add(Guard<AskNow, G_SOURCE_REMOVE>, q);
  return TRUE;
}

gboolean OnShowNotification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  // Only the product's own site was allowed to ask; a page that shows one
  // all the same (another site's, or one that navigated since) shows none.
  if (g_host == nullptr || g_host->notifications == nullptr || !IsOwnPage(view)) return TRUE;
  TDesktopNotifications* service = g_host->notifications;
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  Trace("notification", title != nullptr ? title : "");
  // The notification object lives as long as either side still has it: the
  // page (which may close it) or the desktop (which may report a click).
  const std::shared_ptr<WebKitNotification> kept(WEBKIT_NOTIFICATION(g_object_ref(notification)),
                                                 [](WebKitNotification* n) { g_object_unref(n); });
  auto* handle = new std::uint64_t(0);
  *handle = service->Show(title != nullptr ? title : "", body != nullptr ? body : "",
                          {.clicked =
                               [kept](const std::string& token) {
                                 webkit_notification_clicked(kept.get());
                                 if (g_host != nullptr && g_host->notificationClicked) {
                                   g_host->notificationClicked(token);
                                 }
                               },
                           .closed = [kept] { webkit_notification_close(kept.get()); }});
  // The page closed it (or a new one with its tag replaced it).
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(Guard<[](WebKitNotification*, gpointer data) {
        if (g_host != nullptr && g_host->notifications != nullptr) {
          g_host->notifications->Close(*static_cast<std::uint64_t*>(data));
        }
      }>),
      handle, [](gpointer data, GClosure*) { delete static_cast<std::uint64_t*>(data); },
      G_CONNECT_DEFAULT);
  return TRUE;
}

// WebKit tells the pages which sites may show notifications before they
// ask: the product's own site may, under each name of its server, so its
// pages find Notification.permission granted and need no request (which
// WebKit refuses unless the user clicked).
void InitializeNotificationPermissions(WebKitWebContext* context) {
  GList* allowed = nullptr;
  const std::string own = OwnSite();
  if (!own.empty()) {
    const std::string port = own.substr(own.rfind(':'));
    for (const std::string& site : {own, "http://127.0.0.1" + port, "http://localhost" + port}) {
      if (site != own && !IsOwnSitePage(site, own)) continue;
      allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(site.c_str()));
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

void SetSitePermissionsHost(const SitePermissionsHost* host) {
  g_host = host;
  g_answers.Forget();
  if (host == nullptr) return;
  WebKitWebContext* context = SiteWebContext();
  if (g_object_get_data(G_OBJECT(context), "sitebox-notification-permissions") == nullptr) {
    g_object_set_data(G_OBJECT(context), "sitebox-notification-permissions", context);
    // A web process started later (after a crash) is told again.
    g_signal_connect(
        context, "initialize-notification-permissions",
        G_CALLBACK(
            Guard<[](WebKitWebContext* c, gpointer) { InitializeNotificationPermissions(c); }>),
        nullptr);
  }
  InitializeNotificationPermissions(context);
}

void ConnectSitePermissions(WebKitWebView* view) {
  // WebKit answers Notification.requestPermission() with "denied" outside a
  // click even where notifications are granted; a page that asks before it
  // shows one, as pages are written to, would then never show any. Where
  // they are granted the answer is "granted", as the standard has it; every
  // other answer stays WebKit's.
  WebKitUserScript* script = webkit_user_script_new(
      "if (window.Notification) { const ask = Notification.requestPermission.bind(Notification);"
      " Notification.requestPermission = function(callback) {"
      " if (Notification.permission !== 'granted') return ask(callback);"
      " if (typeof callback === 'function') callback('granted');"
      " return Promise.resolve('granted'); }; }",
      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "permission-request", G_CALLBACK((Guard<OnPermissionRequest, TRUE>)),
                   nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK((Guard<OnShowNotification, TRUE>)),
                   nullptr);
}

void SetNextPermissionAnswer(std::optional<bool> allow) {
  g_nextAnswer = allow;
}

int PermissionQuestionsAsked() {
  return g_asked;
}

}  // namespace sitebox::forms
