#include "office/office_site.h"

#include <memory>
#include <set>

#include "features/site_data.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "office/office_browse.h"
#include "office/office_transfer.h"
#include "office_protocol.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

OfficeSite* g_site = nullptr;

// The certificates already refused in this run with their warning shown:
// a pop-up or a reload that meets the same one shows the page again, not
// another box.
std::set<std::string>& WarnedFingerprints() {
  static std::set<std::string> warned;
  return warned;
}

// `uri` is an address of the paired server (its host and port).
bool IsServerUri(const char* uri) {
  if (g_site == nullptr || uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  int port = g_uri_get_port(parsed);
  if (port < 0) port = 443;
  const OfficeAddress& server = g_site->pairing.address;
  const bool same = g_strcmp0(scheme, "https") == 0 && host != nullptr &&
                    g_ascii_strcasecmp(host, server.host.c_str()) == 0 && port == server.port;
  g_uri_unref(parsed);
  return same;
}

std::string ServerAddressText() {
  return OfficeAddressText(g_site->pairing.address);
}

// What a view does while the serving PC cannot be reached: it asks again,
// every few seconds for the first minutes and then every half minute, with
// each attempt ending within the transfer's time-out, and loads the page
// again once the server answers. The watch goes with its view.
//
// A load can also hang rather than fail: a PC switched off or a cable cut
// while the engine held its address leaves the connection waiting for
// minutes. So a load of the server that has had no answer for a while has
// the server checked; when nothing answers, the load is given up for the
// unreachable page. A server that answers the check is only slow (a long
// report of the site), and its load goes on.
struct ViewWatch {
  WebKitWebView* view = nullptr;
  std::string uri;
  guint timer = 0;
  int tries = 0;
  bool ourPage = false;  // the next commit is the page of ours
  std::unique_ptr<TOfficeTransfer> transfer;
  std::string loading;  // the server's address being loaded, not answered yet
  guint stall = 0;
  std::unique_ptr<TOfficeTransfer> stallCheck;
  ~ViewWatch() {
    if (timer != 0) g_source_remove(timer);
    if (stall != 0) g_source_remove(stall);
  }
  void WatchLoad(const std::string& address) {
    EndLoadWatch();
    loading = address;
    // A serving PC on the office's network answers in well under a second.
    stall = g_timeout_add(8000, Guard<OnStall>, this);
  }
  void EndLoadWatch() {
    if (stall != 0) g_source_remove(stall);
    stall = 0;
    loading.clear();
    if (stallCheck) stallCheck->Cancel();
  }
  static gboolean OnStall(gpointer data) {
    auto* self = static_cast<ViewWatch*>(data);
    self->stall = 0;
    if (g_site == nullptr || self->loading.empty()) return G_SOURCE_REMOVE;
    // Short: this check stands between the user and the page that says
    // what is wrong.
    if (!self->stallCheck) self->stallCheck = std::make_unique<TOfficeTransfer>(4);
    self->stallCheck->Check(g_site->pairing.address, g_site->pairing.fingerprint,
                            [self](bool reached) {
                              if (self->loading.empty()) return;
                              if (reached) {
                                self->stall = g_timeout_add(8000, Guard<OnStall>, self);
                                return;
                              }
                              const std::string address = self->loading;
                              self->EndLoadWatch();
                              Trace("office-load-stalled", address);
                              ShowOfficeUnreachable(self->view, address);
                            });
    return G_SOURCE_REMOVE;
  }
  void Stop() {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    tries = 0;
    if (transfer) transfer->Cancel();
    browser.reset();
    if (probe) probe->Cancel();
  }
  // The serving PC may be up at another address (the office's router gave
  // it a new one): the announcements of this product under the server's
  // title are looked at, and one whose certificate is the pinned one is the
  // paired server, wherever it is now.
  std::unique_ptr<TOfficeBrowser> browser;
  std::unique_ptr<TOfficeTransfer> probe;
  void LookElsewhere() {
    if (browser || g_site == nullptr || g_site->appid.empty() || !g_site->moved) return;
    browser = std::make_unique<TOfficeBrowser>(g_site->appid, [this] { Found(); });
  }
  void Found() {
    if (g_site == nullptr || !browser) return;
    for (const FoundServer& server : browser->Servers()) {
      if (server.address == g_site->pairing.address || server.name != g_site->pairing.serverName) {
        continue;
      }
      if (!probe) probe = std::make_unique<TOfficeTransfer>(4);
      const OfficeAddress address = server.address;
      probe->Probe(address, [this, address](const std::string& fingerprint, const std::string&) {
        if (g_site == nullptr || !PinMatches(g_site->pairing.fingerprint, fingerprint)) return;
        Trace("office-server-moved", OfficeAddressText(address));
        // The page asked for, at the server's new address.
        GUri* old = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
        std::string path = "/";
        if (old != nullptr) {
          const char* p = g_uri_get_path(old);
          const char* q = g_uri_get_query(old);
          if (p != nullptr && *p != '\0') path = p;
          if (q != nullptr) path += std::string("?") + q;
          g_uri_unref(old);
        }
        const std::string next = OfficeUrl(address, path);
        WebKitWebView* shown = view;
        Stop();
        g_site->moved(address);
        webkit_web_view_load_uri(shown, next.c_str());
      });
      return;
    }
  }
  void Schedule() {
    if (timer != 0) g_source_remove(timer);
    // 3 seconds while a PC restarts (a minute or two), then 30: a PC that is
    // off for the night is not asked a thousand times.
    const guint delay = tries < 60 ? 3000 : 30000;
    timer = g_timeout_add(delay, Guard<OnTick>, this);
  }
  static gboolean OnTick(gpointer data) {
    auto* self = static_cast<ViewWatch*>(data);
    self->timer = 0;
    if (g_site == nullptr) return G_SOURCE_REMOVE;
    if (!self->transfer) self->transfer = std::make_unique<TOfficeTransfer>(4);
    ++self->tries;
    // A browser resolves each service once; a new one now and then sees
    // an address that changed since.
    if (self->tries % 5 == 0) self->browser.reset();
    self->LookElsewhere();
    self->transfer->Check(g_site->pairing.address, g_site->pairing.fingerprint,
                          [self](bool answered) {
                            if (!answered) {
                              self->Schedule();
                              return;
                            }
                            Trace("office-server-back", self->uri);
                            self->tries = 0;
                            webkit_web_view_load_uri(self->view, self->uri.c_str());
                          });
    return G_SOURCE_REMOVE;
  }
};

constexpr char kWatchKey[] = "sitebox-office-watch";

ViewWatch* WatchOf(WebKitWebView* view) {
  return static_cast<ViewWatch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ViewWatch* watch = WatchOf(view);
  if (watch == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!watch->ourPage && IsServerUri(uri)) {
      watch->WatchLoad(uri);
    } else {
      watch->EndLoadWatch();
    }
    return;
  }
  // Answered (or failed, which ends with "finished" too).
  if (event != WEBKIT_LOAD_REDIRECTED) watch->EndLoadWatch();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A page of the site (or anything but our own page) is in the view: the
  // server is back, or the user went elsewhere.
  if (watch->ourPage) {
    watch->ourPage = false;
    return;
  }
  watch->Stop();
}

void AskToPairAgain(const std::string& presented) {
  using namespace office_text;
  GtkWidget* box =
      gtk_message_dialog_new(MainWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                             "%s", std::string(kCertificateTitle).c_str());
  const std::string detail = std::string(kCertificateWarning) + "\n\n" +
                             std::string(kPinnedFingerprint) + "\n" + g_site->pairing.fingerprint +
                             "\n" + std::string(kPresentedFingerprint) + "\n" + presented + "\n\n" +
                             std::string(kCertificateHint);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), std::string(kPairAgain).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(box), std::string(kClose).c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), std::string(kCertificateTitle).c_str());
  const int answer = RunModal(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (answer == GTK_RESPONSE_ACCEPT && g_site != nullptr && g_site->pairAgain) g_site->pairAgain();
}

// The warning for a certificate that is not the pin, once per certificate
// and run; the box is a loop of its own, so it opens once WebKit's signal
// is done.
void WarnOnce(const std::string& presented) {
  if (!WarnedFingerprints().insert(presented).second) return;
  auto* copy = new std::string(presented);
  g_idle_add(Guard<[](gpointer data) -> gboolean {
               std::unique_ptr<std::string> fingerprint(static_cast<std::string*>(data));
               if (g_site != nullptr) AskToPairAgain(*fingerprint);
               return G_SOURCE_REMOVE;
             }>,
             copy);
}

gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                     GTlsCertificateFlags, gpointer) {
  if (!IsServerUri(uri)) return FALSE;
  const std::string presented = FingerprintOf(certificate);
  if (PinMatches(g_site->pairing.fingerprint, presented)) {
    // The pinned certificate: from now on the engine takes it from this
    // host in every view, for pages, pop-ups and downloads alike, and only
    // it, so another one comes back here.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                      certificate, g_uri_get_host(parsed));
    g_uri_unref(parsed);
    Trace("office-certificate-pinned", uri);
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }
  Trace("office-certificate-refused", presented);
  const std::string page = OfficeCertificatePage(g_site->pairing.serverName, ServerAddressText(),
                                                 g_site->pairing.fingerprint, presented);
  // In the address's place, as every failure page of ours: Refresh asks
  // the server again (and meets the same check). The page has no script.
  webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
  WarnOnce(presented);
  return TRUE;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || g_site == nullptr) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return FALSE;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (!IsServerUri(webkit_uri_response_get_uri(response)) ||
      webkit_uri_response_get_status_code(response) != 403) {
    return FALSE;
  }
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* pair = headers != nullptr ? soup_message_headers_get_one(
                                              headers, std::string(kPairRequiredHeader).c_str())
                                        : nullptr;
  if (g_strcmp0(pair, "required") != 0) return FALSE;
  // The serving PC no longer knows this device (removed there, or its
  // devices were lost): its pairing page for browsers is not shown; this
  // device pairs again through its own window.
  Trace("office-pair-required", webkit_uri_response_get_uri(response));
  webkit_policy_decision_ignore(decision);
  g_idle_add(Guard<[](gpointer) -> gboolean {
               if (g_site != nullptr && g_site->pairAgain) g_site->pairAgain();
               return G_SOURCE_REMOVE;
             }>,
             nullptr);
  return TRUE;
}

// A download of the server goes through the engine with the allowance of
// the pinned certificate alone, so another certificate makes it fail rather
// than pass. The engine says only that it failed; the server is asked for
// its certificate, so that the user hears why when that is the reason.
void OnDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
  if (g_site == nullptr ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!IsServerUri(uri)) return;
  static TOfficeTransfer* look = new TOfficeTransfer(4);
  look->Probe(g_site->pairing.address, [](const std::string& presented, const std::string&) {
    if (g_site == nullptr || presented.empty() ||
        PinMatches(g_site->pairing.fingerprint, presented)) {
      return;
    }
    Trace("office-certificate-refused", presented);
    WarnOnce(presented);
  });
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "failed", G_CALLBACK(Guard<OnDownloadFailed>), nullptr);
}

}  // namespace

void SetOfficeSite(OfficeSite* site) {
  g_site = site;
  static bool downloadsWatched = false;
  if (site != nullptr && !downloadsWatched) {
    downloadsWatched = true;
    g_signal_connect(SiteWebContext(), "download-started", G_CALLBACK(Guard<OnDownloadStarted>),
                     nullptr);
  }
}

OfficeSite* CurrentOfficeSite() {
  return g_site;
}

void ConnectOfficeView(WebKitWebView* view) {
  if (g_site == nullptr) return;
  auto* watch = new ViewWatch;
  watch->view = view;
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch,
                         [](gpointer data) { delete static_cast<ViewWatch*>(data); });
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Guard<OnTlsErrors>), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Guard<OnDecidePolicy>), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(Guard<OnLoadChanged>), nullptr);
}

bool ShowOfficeUnreachable(WebKitWebView* view, const std::string& uri) {
  ViewWatch* watch = WatchOf(view);
  if (watch == nullptr || !IsServerUri(uri.c_str())) return false;
  Trace("office-unreachable", uri);
  const std::string page =
      OfficeUnreachablePage(g_site->pairing.serverName, ServerAddressText(), uri);
  watch->uri = uri;
  watch->ourPage = true;
  webkit_web_view_load_alternate_html(view, page.c_str(), uri.c_str(), nullptr);
  if (watch->timer == 0) watch->Schedule();
  return true;
}

void PlaceDeviceCookie(const OfficePairing& pairing, const std::string& key) {
  const std::string name = DeviceKeyCookie(pairing.address.port);
  SoupCookie* cookie =
      soup_cookie_new(name.c_str(), key.c_str(), pairing.address.host.c_str(), "/", -1);
  soup_cookie_set_secure(cookie, TRUE);
  soup_cookie_set_http_only(cookie, TRUE);
  PlaceCookie(cookie);
  soup_cookie_free(cookie);
  Trace("office-cookie-placed", pairing.address.host);
}

}  // namespace sitebox::forms
