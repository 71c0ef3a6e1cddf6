// TUpdateOffer: the main window's side of updates. It reads the author's
// feed (Config.ini's `updatefeed`, signed with the key of `updatekey`),
// offers a newer version in a bar over the page, downloads the archive into
// the staging folder beside the program folder with its progress shown,
// has it verified and unpacked there on a worker thread, and then hands over
// to the update worker, which swaps the folders once this process has ended.
//
// The rules are below: the feed's format, the version order, which addresses
// may be fetched and how often (core/update_feed.h); the check of the
// download and the staging folder (product/update_signing.h,
// product/update_apply.h). Here only the fetching (libsoup for http and
// https, GIO for file://) and the bar.
//
// No request is made before a check is asked for: the window asks once its
// first page has loaded (CheckIfDue: at most once a day, silent when the
// feed cannot be read), and when the user asks (CheckNow: every outcome is
// told). Every failure leaves the program folder as it was and the site
// running; the bar says what happened.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "update_feed.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

namespace sitebox::forms {

struct UpdateSettings {
  std::string feedUrl;     // Config.ini's updatefeed
  std::string publicKey;   // Config.ini's updatekey
  std::string version;     // this product's version ("1.0" when Config.ini has none)
  std::string programDir;  // the folder an update replaces, without a trailing '/'
  std::string exeFile;     // the executable started as the update worker
  // Holds the time of the last daily check (seconds since 1970); empty:
  // none is remembered, and every CheckIfDue checks.
  std::string stampFile;
};

struct UpdateEvents {
  // A newer version was found: the desktop's notification.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // The new version is unpacked beside the program folder: start the worker
  // (`exeFile` with `params`) and end the application, as the tray's exit
  // does. False when the worker could not be started.
  std::function<bool(const std::string& exeFile, const std::string& params)> handOver;
};

class TUpdateOffer {
 public:
  enum class Phase {
    kIdle,         // the bar is hidden, or tells something with "关闭"
    kChecking,     // the feed is being fetched
    kOffered,      // a newer version is offered ("立即更新" / "以后再说")
    kTold,         // the bar tells something: nothing newer, a failure, where to get it
    kDownloading,  // the archive is being fetched ("取消")
    kApplying,     // verified and unpacked on the worker thread
    kHandedOver,   // the worker has been started
  };

  TUpdateOffer(UpdateSettings settings, UpdateEvents events);
  ~TUpdateOffer();
  TUpdateOffer(const TUpdateOffer&) = delete;
  TUpdateOffer& operator=(const TUpdateOffer&) = delete;

  // The bar, for the window to place over its page; hidden until it has
  // something to say.
  GtkWidget* Bar() const { return bar_; }

  // The daily check: when a day has passed since the last one (stampFile).
  // Failures go to standard error only.
  void CheckIfDue();
  // The user asked: every outcome is told in the bar.
  void CheckNow();
  // The bar's buttons.
  void UpdateNow();
  void Later();
  void CancelDownload();

  Phase CurrentPhase() const { return phase_; }
  const UpdateFeed& Offered() const { return feed_; }
  // What the bar says, without the release notes.
  std::string Text() const;
  std::string NotesText() const;
  double ProgressFraction() const;
  GtkWidget* UpdateButton() const { return btnUpdate_; }
  GtkWidget* LaterButton() const { return btnLater_; }
  GtkWidget* CancelButton() const { return btnCancel_; }
  GtkWidget* CloseButton() const { return btnClose_; }
  GtkWidget* ProgressBar() const { return progress_; }
  GtkWidget* NotesView() const { return notesScroll_; }

 private:
  struct Fetch;
  void StartCheck(bool asked);
  void FeedArrived(bool asked, const std::string& text);
  void CheckFailed(bool asked, const std::string& why);
  void StartDownload();
  void DownloadEnded(const std::string& why);
  void Applied(const std::string& why);
  // Removes what a failed or cancelled download left in the staging folder.
  void RemoveDownload();
  void Show(Phase phase, const std::string& text, bool notes);
  static void OnResponse(GtkInfoBar*, gint response, gpointer self);
  // The first drawing of an offer's update button goes to the trace with the
  // button's middle on the screen, where a test of the whole product, which
  // cannot reach the widgets, clicks.
  static gboolean OnUpdateDrawn(GtkWidget* button, cairo_t*, gpointer self);
  bool offerTraced_ = false;

  UpdateSettings settings_;
  UpdateEvents events_;
  Phase phase_ = Phase::kIdle;
  UpdateFeed feed_;
  std::string stagingDir_;
  SoupSession* session_ = nullptr;
  Fetch* fetch_ = nullptr;  // the transfer in progress; it frees itself
  guint pulse_ = 0;         // moves the bar while the archive is checked
  std::thread apply_;
  // Set to false when the offer goes; what a worker thread or a late
  // callback reports then finds no one.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  GtkWidget* bar_ = nullptr;
  GtkWidget* lblText_ = nullptr;
  GtkWidget* notesScroll_ = nullptr;
  GtkWidget* lblNotes_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* btnUpdate_ = nullptr;
  GtkWidget* btnLater_ = nullptr;
  GtkWidget* btnCancel_ = nullptr;
  GtkWidget* btnClose_ = nullptr;
};

// The executable whose folder an update replaces and which runs the update
// worker: the running one, unless a test named another.
std::string UpdateProgramFile();
void SetUpdateProgramForTesting(const std::string& exeFile);

}  // namespace sitebox::forms
