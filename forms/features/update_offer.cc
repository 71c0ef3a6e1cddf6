/*
 * Looks for a newer version in an update feed, offers it in an info bar, then downloads, verifies
 * and unpacks the archive and passes the staging folder to the handOver event. A check and a
 * download both run as a Fetch, a chain of asynchronous callbacks on the main loop that reports
 * back through FeedArrived, CheckFailed or DownloadEnded. The offer's phase decides which buttons
 * show and which calls are ignored, and it changes together with the bar in Show. Verification and
 * unpacking run on a worker thread, whose result returns to the main loop before any widget is
 * touched.
 */
#include "update_offer.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "KelClass.h"
#include "gui_guard.h"
#include "shell_texts.h"
#include "trace.h"
#include "update_apply.h"
#include "update_signing.h"

namespace sitebox::forms {

using product::StageUpdate;
using product::UpdateBlockedReason;
using product::UpdateStagingDir;
using product::VerifyUpdate;

namespace {

// A feed is a few header lines and the release notes, each part at most
// 64 KiB by its rules; anything much larger is not one.
constexpr std::size_t kFeedLimit = 256 * 1024;
// Counted per transfer: hops 0 to 4 are followed, and a sixth redirect answer ends the transfer.
constexpr int kMaxRedirects = 5;
constexpr gsize kChunk = 64 * 1024;

// The numbers are positive because GTK's predefined response ids are negative, so the two cannot
// be confused in OnResponse.
enum Response { kUpdate = 1, kLater, kCancel, kClose };

// The captions are string views, which need not end in a null character; GTK and the joins below
// need a real string.
std::string Str(std::string_view s) {
  return std::string(s);
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

bool IsFileUrl(const std::string& url) {
  return g_ascii_strncasecmp(url.c_str(), "file:", 5) == 0;
}

// The host of an address, for the messages: "无法连接 example.com: ...".
std::string HostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return url;
  const char* host = g_uri_get_host(uri);
  std::string text = host != nullptr ? host : url;
  g_uri_unref(uri);
  return text;
}

}  // namespace

namespace {
std::string g_programForTesting;
}  // namespace

std::string UpdateProgramFile() {
  return g_programForTesting.empty() ? TKel::GetExeFile() : g_programForTesting;
}

// An empty string brings back the real program file.
void SetUpdateProgramForTesting(const std::string& exeFile) {
  g_programForTesting = exeFile;
}

// One transfer, from the request to the end of its body. It belongs to its
// chain of callbacks, which frees it at the end; the offer only points at it
// and, when it goes first, leaves it without an owner and cancels it.
struct TUpdateOffer::Fetch {
  enum class Target { kFeed, kArchive };
  // Null once the offer is destroyed. The callbacks still arrive after that, so they test it
  // before they touch the offer.
  TUpdateOffer* owner = nullptr;
  Target target = Target::kFeed;
  // Whether the user asked for this check and so must hear its outcome. StartCheck can raise it
  // while the transfer runs; a download leaves it false.
  bool asked = false;
  GCancellable* cancel = g_cancellable_new();
  // Stays null for a file address; each redirect replaces it with a new message.
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  std::string url;
  std::string body;  // the feed
  int fd = -1;       // the archive's part file
  // Counts the archive's bytes only; the feed's size is that of `body`.
  std::uint64_t received = 0;
  std::uint64_t expected = 0;  // the archive's size by the feed

  ~Fetch() {
    if (stream != nullptr) g_object_unref(stream);
    if (message != nullptr) g_object_unref(message);
    g_object_unref(cancel);
    if (fd >= 0) close(fd);
  }

  // The transfer is over: what came, or why not (`why`); `cancelled` when
  // the user stopped it.
  static void End(Fetch* f, const std::string& why, bool cancelled);
  // End with GIO's or libsoup's `error` told in the user's words; frees it.
  static void EndWithError(Fetch* f, GError* error);
  // `redirects` is the number of hops already made, 0 for a new transfer. The call can end and
  // free `f` at once, so the caller must not use `f` afterwards.
  static void Start(Fetch* f, int redirects);
  static void Read(Fetch* f);
  static void OnSent(GObject* source, GAsyncResult* result, gpointer data);
  static void OnFileOpened(GObject* source, GAsyncResult* result, gpointer data);
  static void OnRead(GObject* source, GAsyncResult* result, gpointer data);
  // Takes a piece of the body; false when the transfer ended with it.
  static bool Take(Fetch* f, const char* data, gsize size);
  static std::string Failure(const Fetch* f, const GError* error);
};

std::string TUpdateOffer::Fetch::Failure(const Fetch* f, const GError* error) {
  // The commonest failures in the user's words; the system's own text
  // stays beside them for whoever looks closer.
  std::string words;
  // Matched by domain alone, so any TLS failure gets these words, whatever its code.
  if (error->domain == G_TLS_ERROR) {
    words = "服务器的证书不被本机信任，或者加密连接无法建立";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    words = "服务器拒绝了连接";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    words = "连接超时";
  } else if (error->domain == G_RESOLVER_ERROR) {
    words = "找不到服务器";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    words = "文件不存在";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
    words = "没有读取权限";
  }
  const std::string detail =
      words.empty() ? std::string(error->message) : words + " (" + error->message + ")";
  // A file address has no server to name, so the whole address stands in the message.
  if (IsFileUrl(f->url)) return f->url + ": " + detail;
  return "无法从 " + HostOf(f->url) + " 读取: " + detail;
}

// Frees `f`, so a caller must return without touching it again. An empty `why` means the body
// ended normally, which for an archive may still be too early.
void TUpdateOffer::Fetch::End(Fetch* f, const std::string& why, bool cancelled) {
  TUpdateOffer* owner = f->owner;
  if (f->fd >= 0) {
    // A part file that cannot be closed whole is no download.
    const bool closed = close(f->fd) == 0;
    // Cleared before the nested call below, so that neither that call nor the destructor closes
    // the same descriptor twice.
    f->fd = -1;
    // A failed close only matters to a transfer that otherwise succeeded; an earlier reason or a
    // cancellation is what gets reported.
    if (!closed && why.empty() && !cancelled) {
      Fetch::End(f, Str(caption::kUpdateNotWritten) + ": " + std::strerror(errno), false);
      return;
    }
  }
  if (owner != nullptr) {
    // Cleared before the owner is told, so the owner's methods do not see a transfer that is about
    // to be freed.
    owner->fetch_ = nullptr;
    if (f->target == Target::kFeed) {
      if (why.empty()) {
        owner->FeedArrived(f->asked, f->body);
      } else {
        owner->CheckFailed(f->asked, why);
      }
    } else if (cancelled) {
      // Cancelling is no failure: the part file goes, and the same version is offered again with
      // its notes, ready for another try.
      owner->RemoveDownload();
      owner->Show(
          Phase::kOffered,
          Str(caption::kUpdateCancelled) + " " + Str(caption::kNewVersion) + owner->feed_.version,
          true);
    } else if (why.empty() && f->received < f->expected) {
      // The body ended without an error but short: with 600 of 1000 bytes received, the message
      // gives both sizes and the archive is never verified.
      owner->DownloadEnded(Str(caption::kUpdateCut) + ByteSizeText(f->received) + " / " +
                           ByteSizeText(f->expected));
    } else {
      owner->DownloadEnded(why);
    }
  }
  delete f;
}

void TUpdateOffer::Fetch::EndWithError(Fetch* f, GError* error) {
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  // The text is built first because it quotes the error's message, which the next line frees.
  const std::string why = Failure(f, error);
  g_error_free(error);
  End(f, why, cancelled);
}

void TUpdateOffer::Fetch::Start(Fetch* f, int redirects) {
  // Local files need neither the session nor the redirect handling; they join the common path
  // again at Read.
  if (IsFileUrl(f->url)) {
    GFile* file = g_file_new_for_uri(f->url.c_str());
    g_file_read_async(file, G_PRIORITY_DEFAULT, f->cancel, Guard<OnFileOpened>, f);
    g_object_unref(file);
    return;
  }
  // After a redirect the previous hop's message is still held here and is released before the new
  // one takes its place.
  if (f->message != nullptr) g_object_unref(f->message);
  f->message = soup_message_new("GET", f->url.c_str());
  if (f->message == nullptr) {
    End(f, "地址无效: " + f->url, false);
    return;
  }
  // Redirects are followed here, each new address checked by the same rule
  // as the first: a server must not lead the download to plain http.
  soup_message_add_flags(f->message, SOUP_MESSAGE_NO_REDIRECT);
  // The hop count travels on the message, since the callback receives only the Fetch. OnSent reads
  // it back and passes on one more.
  g_object_set_data(G_OBJECT(f->message), "sitebox-redirects", GINT_TO_POINTER(redirects));
  // Not null here: the offer sets itself as owner before the first Start, and OnSent follows a
  // redirect only while there is an owner.
  TUpdateOffer* owner = f->owner;
  soup_session_send_async(owner->session_, f->message, G_PRIORITY_DEFAULT, f->cancel, Guard<OnSent>,
                          f);
}

void TUpdateOffer::Fetch::OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetch*>(data);
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (stream == nullptr) {
    EndWithError(f, error);
    return;
  }
  f->stream = stream;
  // A stream also comes with an error answer such as 404, so the status decides whether the body
  // is what was asked for.
  const guint status = soup_message_get_status(f->message);
  if (status >= 300 && status < 400) {
    const int redirects =
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f->message), "sitebox-redirects"));
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(f->message), "Location");
    // A 3xx answer without a Location header, such as 304, is not followed and ends below as an
    // unexpected status.
    if (location != nullptr && f->owner != nullptr) {
      if (redirects >= kMaxRedirects) {
        End(f, Str(caption::kUpdateTooManyRedirects), false);
        return;
      }
      char* next = g_uri_resolve_relative(f->url.c_str(), location, G_URI_FLAGS_NONE, nullptr);
      const std::string target = next != nullptr ? next : "";
      g_free(next);
      const std::string problem =
          target.empty() ? "地址无效: " + std::string(location) : UpdateUrlProblem(target);
      if (!problem.empty()) {
        End(f, problem, false);
        return;
      }
      // The redirect's own body is dropped unread, so none of it ends up in the feed or the part
      // file.
      g_object_unref(f->stream);
      f->stream = nullptr;
      // The next relative Location and any later error message must refer to the address now being
      // read, not the first one.
      f->url = target;
      Start(f, redirects + 1);
      return;
    }
  }
  // Only 200 carries a whole body; other successes, such as 204 or 206, are refused too.
  if (status != SOUP_STATUS_OK) {
    const char* reason = soup_message_get_reason_phrase(f->message);
    End(f,
        "服务器 " + HostOf(f->url) + " 回答 HTTP " + std::to_string(status) +
            (reason != nullptr && *reason != '\0' ? std::string(" ") + reason : std::string()),
        false);
    return;
  }
  Read(f);
}

void TUpdateOffer::Fetch::OnFileOpened(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetch*>(data);
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, &error);
  if (stream == nullptr) {
    EndWithError(f, error);
    return;
  }
  // The same reference under its base type; the destructor releases it.
  f->stream = G_INPUT_STREAM(stream);
  Read(f);
}

// One read is in flight at a time: OnRead asks for the next piece only after this one has been
// taken, so pieces are stored in order.
void TUpdateOffer::Fetch::Read(Fetch* f) {
  g_input_stream_read_bytes_async(f->stream, kChunk, G_PRIORITY_DEFAULT, f->cancel, Guard<OnRead>,
                                  f);
}

void TUpdateOffer::Fetch::OnRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetch*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (bytes == nullptr) {
    // A connection that ends before the promised length is a cut download,
    // told as one with what came.
    if (f->target == Target::kArchive &&
        !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      const std::string why = Str(caption::kUpdateCut) + ByteSizeText(f->received) + " / " +
                              ByteSizeText(f->expected) + " (" + error->message + ")";
      g_error_free(error);
      End(f, why, false);
      return;
    }
    EndWithError(f, error);
    return;
  }
  gsize size = 0;
  const char* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty piece is GIO's sign for the end of the stream. End then compares the archive's size
  // with what the feed promised.
  if (size == 0) {
    g_bytes_unref(bytes);
    End(f, "", false);
    return;
  }
  // When this returns false, End has already freed `f`, so nothing may use it below. The bytes are
  // released only afterwards, because `piece` points into them.
  const bool more = Take(f, piece, size);
  g_bytes_unref(bytes);
  if (more) Read(f);
}

bool TUpdateOffer::Fetch::Take(Fetch* f, const char* data, gsize size) {
  if (f->target == Target::kFeed) {
    f->body.append(data, size);
    // Tested after each piece is added, so the body passes the limit by at most one chunk before
    // the transfer ends.
    if (f->body.size() > kFeedLimit) {
      End(f, Str(caption::kUpdateFeedTooLarge), false);
      return false;
    }
    return true;
  }
  // Counted before writing, so the piece that goes over the expected size never reaches the disk.
  f->received += size;
  // More than the feed says is no longer this archive: the rest is not
  // fetched at all.
  if (f->received > f->expected) {
    End(f, Str(caption::kUpdateTooLarge), false);
    return false;
  }
  gsize written = 0;
  // write may take only part of the piece, so the loop goes on from where it stopped until all of
  // it is in the file.
  while (written < size) {
    const ssize_t n = write(f->fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno; it is reported as a full disk, which also keeps
      // the loop from spinning.
      const int err = n < 0 ? errno : ENOSPC;
      End(f,
          Str(caption::kUpdateNotWritten) + ": " +
              (err == ENOSPC ? Str(caption::kUpdateDiskFull) : std::string(std::strerror(err))),
          false);
      return false;
    }
    written += static_cast<gsize>(n);
  }
  if (f->owner != nullptr) {
    GtkProgressBar* bar = GTK_PROGRESS_BAR(f->owner->progress_);
    // 32 MiB of 128 MiB gives 0.25.
    gtk_progress_bar_set_fraction(bar, f->expected == 0 ? 1.0
                                                        : static_cast<double>(f->received) /
                                                              static_cast<double>(f->expected));
    const std::string text = ByteSizeText(f->received) + " / " + ByteSizeText(f->expected);
    gtk_progress_bar_set_text(bar, text.c_str());
  }
  return true;
}

// ---- The bar ---------------------------------------------------------------

TUpdateOffer::TUpdateOffer(UpdateSettings settings, UpdateEvents events)
    : settings_(std::move(settings)), events_(std::move(events)) {
  bar_ = gtk_info_bar_new();
  gtk_widget_set_name(bar_, "UpdateBar");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_INFO);
  GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_container_add(GTK_CONTAINER(content), box);
  lblText_ = gtk_label_new("");
  gtk_widget_set_name(lblText_, "lblUpdateText");
  gtk_label_set_line_wrap(GTK_LABEL(lblText_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(lblText_), 0);
  gtk_label_set_selectable(GTK_LABEL(lblText_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), lblText_, FALSE, FALSE, 0);
  // The release notes scroll when they are longer than a few lines; the page
  // keeps most of the window.
  notesScroll_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_name(notesScroll_, "UpdateNotes");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(notesScroll_), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The area grows with its text up to the 120 pixels set below, and scrolls from there.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(notesScroll_), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(notesScroll_), 120);
  lblNotes_ = gtk_label_new("");
  gtk_widget_set_name(lblNotes_, "lblUpdateNotes");
  gtk_label_set_line_wrap(GTK_LABEL(lblNotes_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(lblNotes_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(lblNotes_), 0);
  gtk_label_set_yalign(GTK_LABEL(lblNotes_), 0);
  gtk_label_set_selectable(GTK_LABEL(lblNotes_), TRUE);
  gtk_container_add(GTK_CONTAINER(notesScroll_), lblNotes_);
  gtk_box_pack_start(GTK_BOX(box), notesScroll_, FALSE, FALSE, 0);
  progress_ = gtk_progress_bar_new();
  gtk_widget_set_name(progress_, "UpdateProgress");
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progress_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), progress_, FALSE, FALSE, 0);

  const auto button = [&](std::string_view caption, int response, const char* name) {
    GtkWidget* b = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), Str(caption).c_str(), response);
    gtk_widget_set_name(b, name);
    // The focus stays in the page.
    gtk_widget_set_can_focus(b, FALSE);
    return b;
  };
  btnUpdate_ = button(caption::kUpdateNow, kUpdate, "btnUpdateNow");
  btnLater_ = button(caption::kUpdateLater, kLater, "btnUpdateLater");
  btnCancel_ = button(caption::kUpdateCancel, kCancel, "btnUpdateCancel");
  btnClose_ = button(caption::kUpdateClose, kClose, "btnUpdateClose");
  g_signal_connect(bar_, "response", G_CALLBACK(Guard<OnResponse>), this);
  // Connected after the button's own drawing, so the trace is written once the button is really on
  // screen.
  g_signal_connect_after(btnUpdate_, "draw", G_CALLBACK(Guard<OnUpdateDrawn>), this);
  gtk_widget_show_all(bar_);
  // The children stay marked as shown while the bar itself is hidden. A later show_all on the
  // window then leaves the bar alone, and only Show makes it appear.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);
  // The offer takes a reference of its own, so `bar_` stays a valid object until the destructor,
  // even if its container drops it first.
  g_object_ref_sink(bar_);
}

TUpdateOffer::~TUpdateOffer() {
  // Must come first: a worker's result still queued on the main loop finds its weak pointer
  // expired and leaves the offer alone.
  alive_.reset();
  if (fetch_ != nullptr) {
    // Cancelling only asks for an end. The callback comes later, finds no owner, and frees the
    // Fetch by itself.
    fetch_->owner = nullptr;
    g_cancellable_cancel(fetch_->cancel);
    fetch_ = nullptr;
  }
  // Waits until the worker has finished verifying or unpacking; destroying a thread that is still
  // joinable would terminate the program.
  if (apply_.joinable()) apply_.join();
  // The timer holds a plain pointer to this object and must not fire again.
  if (pulse_ != 0) g_source_remove(pulse_);
  if (session_ != nullptr) {
    soup_session_abort(session_);
    g_object_unref(session_);
  }
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

void TUpdateOffer::OnResponse(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<TUpdateOffer*>(data);
  switch (response) {
    case kUpdate:
      self->UpdateNow();
      break;
    case kLater:
    case kClose:
      self->Later();
      break;
    case kCancel:
      self->CancelDownload();
      break;
    // Covers GTK's own response ids, which need no action here.
    default:
      break;
  }
}

gboolean TUpdateOffer::OnUpdateDrawn(GtkWidget* button, cairo_t*, gpointer data) {
  auto* self = static_cast<TUpdateOffer*>(data);
  // One trace line per offer, however often the button is redrawn. FALSE lets other draw handlers
  // go on.
  if (self->offerTraced_ || self->phase_ != Phase::kOffered) return FALSE;
  self->offerTraced_ = true;
  GtkWidget* top = gtk_widget_get_toplevel(button);
  int x = 0, y = 0, left = 0, topY = 0;
  // The button's centre in window coordinates; the window's origin is added for the trace. A
  // centre at x 540 in a window that starts at 100 is traced as 640.
  gtk_widget_translate_coordinates(button, top, gtk_widget_get_allocated_width(button) / 2,
                                   gtk_widget_get_allocated_height(button) / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &topY);
  Trace("update-offered",
        self->feed_.version + " " + std::to_string(left + x) + " " + std::to_string(topY + y));
  return FALSE;
}

void TUpdateOffer::Show(Phase phase, const std::string& text, bool notes) {
  // Only entering the offered phase allows a new trace; updating the text of a standing offer does
  // not.
  if (phase == Phase::kOffered && phase_ != Phase::kOffered) offerTraced_ = false;
  phase_ = phase;
  gtk_label_set_text(GTK_LABEL(lblText_), text.c_str());
  gtk_label_set_text(GTK_LABEL(lblNotes_), notes ? feed_.notes.c_str() : "");
  // Notes need both the caller's wish and some text, so an empty scroll area never takes up room.
  gtk_widget_set_visible(notesScroll_, notes && !feed_.notes.empty());
  gtk_widget_set_visible(progress_, phase == Phase::kDownloading || phase == Phase::kApplying);
  gtk_widget_set_visible(btnUpdate_, phase == Phase::kOffered);
  gtk_widget_set_visible(btnLater_, phase == Phase::kOffered);
  gtk_widget_set_visible(btnCancel_, phase == Phase::kDownloading);
  // A running check can be closed as well: the bar hides while the transfer goes on, and its
  // outcome is still told if the user had asked.
  gtk_widget_set_visible(btnClose_, phase == Phase::kTold || phase == Phase::kChecking);
  gtk_widget_set_visible(bar_, phase != Phase::kIdle);
}

std::string TUpdateOffer::Text() const {
  return gtk_widget_get_visible(bar_) ? gtk_label_get_text(GTK_LABEL(lblText_)) : "";
}

std::string TUpdateOffer::NotesText() const {
  return gtk_widget_get_visible(notesScroll_) ? gtk_label_get_text(GTK_LABEL(lblNotes_)) : "";
}

double TUpdateOffer::ProgressFraction() const {
  return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_));
}

// ---- Checking ---------------------------------------------------------------

void TUpdateOffer::CheckIfDue() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Without a stamp file there is no record of the last check, so each call starts one.
  if (!settings_.stampFile.empty()) {
    std::int64_t last = 0;
    if (TKel::FileExists(settings_.stampFile)) {
      try {
        // stoll stops at the line break that the stamp is written with, so "1700000000\n" reads as
        // 1700000000.
        last = std::stoll(TKel::ReadFileText(settings_.stampFile));
      } catch (const std::exception&) {
        last = 0;  // a stamp that is not a number: check now, and write a good one
      }
    }
    if (!UpdateCheckDue(last, now)) return;
    // The stamp is written when the check starts: a feed that fails is not
    // asked again at every start of the same day.
    try {
      TKel::WriteFileText(settings_.stampFile, std::to_string(now) + "\n");
    } catch (const std::exception& e) {
      // A stamp that cannot be written does not stop the check; the next start will simply find it
      // due again.
      std::fprintf(stderr, "sitebox: %s\n", e.what());
    }
  }
  StartCheck(false);
}

void TUpdateOffer::CheckNow() {
  // The user's request neither reads nor writes the stamp, so it does not move the next automatic
  // check.
  StartCheck(true);
}

void TUpdateOffer::StartCheck(bool asked) {
  // A download or an unpacking in progress is not interrupted by a check.
  if (phase_ == Phase::kDownloading || phase_ == Phase::kApplying || phase_ == Phase::kHandedOver) {
    return;
  }
  if (fetch_ != nullptr) {
    // A check already runs; the user's question makes its outcome told.
    fetch_->asked = fetch_->asked || asked;
    if (asked) Show(Phase::kChecking, Str(caption::kUpdateChecking), false);
    return;
  }
  const std::string problem = UpdateUrlProblem(settings_.feedUrl);
  if (!problem.empty()) {
    CheckFailed(asked, problem);
    return;
  }
  if (asked) Show(Phase::kChecking, Str(caption::kUpdateChecking), false);
  if (session_ == nullptr) {
    // The system's certificate store verifies https (the session's default).
    session_ = soup_session_new_with_options("timeout", 60, "idle-timeout", 60, "user-agent",
                                             "Sitebox-update", nullptr);
  }
  auto* f = new Fetch;
  f->owner = this;
  f->asked = asked;
  f->target = Fetch::Target::kFeed;
  f->url = settings_.feedUrl;
  fetch_ = f;
  Fetch::Start(f, 0);
}

void TUpdateOffer::CheckFailed(bool asked, const std::string& why) {
  // Unasked failures show nothing new in the window; this line is their only report.
  std::fprintf(stderr, "sitebox: the update check failed: %s\n", why.c_str());
  if (asked) {
    Show(Phase::kTold, Str(caption::kUpdateCheckFailed) + why, false);
  } else if (phase_ == Phase::kChecking) {
    Show(Phase::kIdle, "", false);
  }
}

void TUpdateOffer::FeedArrived(bool asked, const std::string& text) {
  std::string problem;
  const std::optional<UpdateFeed> feed = ParseUpdateFeed(text, &problem);
  if (!feed) {
    CheckFailed(asked, "更新说明无法读取: " + problem);
    return;
  }
  // The same or an older version is no update: a feed with the running version compares as 0 and
  // ends here.
  if (CompareVersions(feed->version, settings_.version) <= 0) {
    if (asked) {
      Show(Phase::kTold, Str(caption::kUpToDate) + " (" + settings_.version + ")", false);
    } else if (phase_ == Phase::kChecking) {
      Show(Phase::kIdle, "", false);
    }
    return;
  }
  // An offer shown already stays as it is when the same version comes again.
  if (phase_ == Phase::kOffered && feed_.version == feed->version && !asked) return;
  feed_ = *feed;
  const std::string title = Str(caption::kNewVersion) + feed_.version;
  // Empty means that the program folder can be replaced; otherwise it holds the reason shown to
  // the user.
  const std::string blocked = UpdateBlockedReason(settings_.programDir);
  if (!blocked.empty()) {
    // Nothing here can be replaced: the user hears the version and where
    // to get it. The update archive is no such place: it is no package and
    // holds no data, so without a page the vendor is the one to ask.
    const std::string where =
        !feed_.page.empty()
            ? Str(caption::kUpdateGetItFrom) + ResolveUpdateUrl(settings_.feedUrl, feed_.page)
            : Str(caption::kUpdateAskTheVendor);
    Show(Phase::kTold, title + "。" + blocked + "\n" + where, true);
  } else {
    Show(Phase::kOffered, title, true);
  }
  if (events_.notify) {
    // Only the first line of the notes goes into the notification. Without a line break, find
    // returns npos and substr takes all of it.
    const std::string body = feed_.notes.substr(0, feed_.notes.find('\n'));
    events_.notify(title, body);
  }
}

// ---- Downloading and applying -------------------------------------------------

void TUpdateOffer::UpdateNow() {
  if (phase_ != Phase::kOffered) return;
  // A relative archive address is resolved against the configured feed address, not the one a
  // redirect may have led to.
  const std::string url = ResolveUpdateUrl(settings_.feedUrl, feed_.archive);
  const std::string problem = UpdateUrlProblem(url);
  if (!problem.empty()) {
    DownloadEnded(problem);
    return;
  }
  stagingDir_ = UpdateStagingDir(settings_.programDir);
  // An existing folder is accepted, since an earlier run may have left it; the check below decides
  // whether it can be used.
  if (mkdir(stagingDir_.c_str(), 0700) != 0 && errno != EEXIST) {
    DownloadEnded("无法创建文件夹 " + stagingDir_ + ": " + std::strerror(errno));
    return;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link with this name fails the directory test. The
  // folder must also belong to the user the program runs as.
  if (lstat(stagingDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    DownloadEnded("无法使用文件夹 " + stagingDir_);
    return;
  }
  const std::string part = stagingDir_ + "/download.part";
  // O_TRUNC starts each download from zero, nothing is resumed. O_NOFOLLOW makes a link with this
  // name an error, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    DownloadEnded(Str(caption::kUpdateNotWritten) + " " + part + ": " + std::strerror(errno));
    return;
  }
  if (session_ == nullptr) {
    session_ = soup_session_new_with_options("timeout", 60, "idle-timeout", 60, "user-agent",
                                             "Sitebox-update", nullptr);
  }
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_),
                            ("0 B / " + ByteSizeText(feed_.size)).c_str());
  // The phase must be set before Start: DownloadEnded accepts a success only while downloading.
  Show(Phase::kDownloading, Str(caption::kUpdateDownloading) + feed_.version, false);
  auto* f = new Fetch;
  f->owner = this;
  f->target = Fetch::Target::kArchive;
  f->url = url;
  // From here the Fetch owns the descriptor and closes it in End.
  f->fd = fd;
  f->expected = feed_.size;
  fetch_ = f;
  Fetch::Start(f, 0);
}

void TUpdateOffer::CancelDownload() {
  if (phase_ != Phase::kDownloading || fetch_ == nullptr) return;
  // Only asks for the stop. The phase stays kDownloading until the pending operation returns as
  // cancelled and End restores the offer.
  g_cancellable_cancel(fetch_->cancel);
}

void TUpdateOffer::Later() {
  if (phase_ == Phase::kDownloading || phase_ == Phase::kApplying || phase_ == Phase::kHandedOver) {
    return;
  }
  Show(Phase::kIdle, "", false);
}

void TUpdateOffer::RemoveDownload() {
  // Before the first download no folder is set, and the paths below would point at the root
  // directory.
  if (stagingDir_.empty()) return;
  // Either file may be missing, depending on how far the update got, so the results are not looked
  // at.
  unlink((stagingDir_ + "/download.part").c_str());
  unlink((stagingDir_ + "/archive.tar.gz").c_str());
  // Only when nothing else is in it: what another run left is not ours.
  rmdir(stagingDir_.c_str());
}

void TUpdateOffer::DownloadEnded(const std::string& why) {
  // A failure is accepted in any phase, since UpdateNow reports problems while the offer still
  // stands; a success counts only during a download.
  if (phase_ != Phase::kDownloading && why.empty()) return;
  if (!why.empty()) {
    std::fprintf(stderr, "sitebox: the update failed: %s\n", why.c_str());
    RemoveDownload();
    Show(Phase::kTold, Str(caption::kUpdateFailed) + why, false);
    return;
  }
  if (phase_ != Phase::kDownloading) return;
  // The whole archive is here. Its check (size, SHA-256, the signature) and
  // the unpacking read and write the whole archive: a worker thread does
  // both while the window goes on.
  // A moving bar without a figure: how long the check and the unpacking take
  // is not known in advance.
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), "");
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress_));
  Show(Phase::kApplying, Str(caption::kUpdateVerifying) + feed_.version, false);
  // The worker's result on its way to the main loop. `offer` may be used only after `alive` has
  // been found unexpired there.
  struct Done {
    std::weak_ptr<bool> alive;
    TUpdateOffer* offer;
    std::string why;
  };
  const std::string part = stagingDir_ + "/download.part";
  const std::string archive = stagingDir_ + "/archive.tar.gz";
  // The worker gets copies of the feed, key and paths, so it never reads members that the main
  // thread may change.
  apply_ = std::thread([feed = feed_, key = settings_.publicKey, program = settings_.programDir,
                        part, archive, done = new Done{alive_, this, ""}] {
    try {
      // An empty text means that the archive passed. It gets its final name, and is unpacked, only
      // after that.
      done->why = VerifyUpdate(feed, key, part);
      if (done->why.empty()) {
        if (rename(part.c_str(), archive.c_str()) != 0) {
          done->why = "无法改名 " + part + ": " + std::strerror(errno);
        } else {
          StageUpdate(program, archive);
        }
      }
    } catch (const std::exception& e) {
      done->why = e.what();
    }
    // Widgets belong to the main thread, so the worker only queues its result. This runs on
    // success and failure alike, as the exceptions are caught above.
    g_idle_add(Guard<[](gpointer data) -> gboolean {
                 std::unique_ptr<Done> d(static_cast<Done*>(data));
                 if (!d->alive.expired()) d->offer->Applied(d->why);
                 return G_SOURCE_REMOVE;
               },
                     G_SOURCE_REMOVE>,
               done);
  });
  // The bar moves while the thread works.
  pulse_ = g_timeout_add(
      100,
      Guard<[](gpointer data) -> gboolean {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<TUpdateOffer*>(data)->progress_));
        return G_SOURCE_CONTINUE;
      },
            G_SOURCE_CONTINUE>,
      this);
}

void TUpdateOffer::Applied(const std::string& why) {
  // Queuing the result was the worker's last step, so this wait is short.
  if (apply_.joinable()) apply_.join();
  if (pulse_ != 0) g_source_remove(pulse_);
  pulse_ = 0;
  if (!why.empty()) {
    std::fprintf(stderr, "sitebox: the update failed: %s\n", why.c_str());
    // The failure may have come before or after the rename, and RemoveDownload tries both names.
    RemoveDownload();
    Show(Phase::kTold, Str(caption::kUpdateFailed) + why, false);
    return;
  }
  Show(Phase::kHandedOver, Str(caption::kUpdateRestarting), false);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 1);
  // A false result means that the updater did not start. Without a handOver event nothing is
  // started, and the bar keeps its restarting text.
  if (events_.handOver && !events_.handOver(settings_.exeFile, "update " + Quoted(stagingDir_))) {
    // Nothing will put the unpacked version in place: it goes again.
    TKel::RemoveFolder(stagingDir_ + "/next");
    RemoveDownload();
    Show(Phase::kTold, Str(caption::kUpdateFailed) + "无法启动更新程序 " + settings_.exeFile,
         false);
  }
}

}  // namespace sitebox::forms
