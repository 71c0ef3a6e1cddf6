// The web-process extension that shows the site at its home port while the
// web server runs on another one (core/port_move.h). WebKit loads it into
// each web process of the product's window when the window asks for it,
// which it does only in a run away from the home port
// (forms/features/site_address.cc); the usual run loads nothing.
//
// It runs inside WebKit's web process, not in the product's executable, so
// it links WebKit and the rule's own source and nothing of the product's
// layers. Every request a page makes, the redirects it follows among them,
// passes through "send-request" before it leaves the process; the rule says
// which to send to the port served, and every other request goes unchanged.
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

#include "port_move.h"
#include "port_move_message.h"

namespace {

sitebox::PortMove g_move;

void TakeMove(GVariant* parameters) {
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(sitebox::forms::kPortMoveType))) {
    return;
  }
  gint32 home = 0;
  gint32 served = 0;
  GVariantIter* hosts = nullptr;
  g_variant_get(parameters, sitebox::forms::kPortMoveType, &home, &served, &hosts);
  sitebox::PortMove move{home, served, {}};
  const gchar* host = nullptr;
  while (g_variant_iter_next(hosts, "&s", &host)) move.hosts.emplace_back(host);
  g_variant_iter_free(hosts);
  g_move = std::move(move);
}

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  // Nothing may escape into WebKit's C frames; a request the rule cannot
  // judge goes as it is.
  try {
    const gchar* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) return FALSE;
    if (const std::optional<std::string> moved = sitebox::MovedUri(uri, g_move)) {
      webkit_uri_request_set_uri(request, moved->c_str());
    }
  } catch (...) {
  }
  return FALSE;  // the request goes on
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

// The window restarts the web server when the user changes its settings, and
// the start-up may move it to another port when another program takes its
// port first: the window then says where it serves now.
gboolean OnMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), sitebox::forms::kPortMoveMessage) != 0) {
    return FALSE;
  }
  try {
    TakeMove(webkit_user_message_get_parameters(message));
  } catch (...) {
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  try {
    TakeMove(const_cast<GVariant*>(data));
  } catch (...) {
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(OnMessage), nullptr);
}
