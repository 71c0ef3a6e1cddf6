// Desktop services: folders, addresses and mail go to the desktop's default
// handlers through GIO (what xdg-open does), never to a program we name.
#include <gio/gio.h>

#include "KelClass.h"

#ifndef SITEBOX_CONTACT_EMAIL
#define SITEBOX_CONTACT_EMAIL "contact@example.com"
#endif

namespace sitebox {

namespace {

void (*testLaunch)(const std::string& uri) = nullptr;

// The handler's outcome is not reported: with no handler for the kind of
// address nothing visible happens, as the callers expect.
void LaunchDefault(const std::string& uri) {
  if (testLaunch != nullptr) {
    testLaunch(uri);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) g_clear_error(&error);
}

}  // namespace

void TKel::SetDefaultHandlerForTesting(void (*launch)(const std::string& uri)) {
  testLaunch = launch;
}

void TKel::ShellOpen(const std::string& path, std::uint16_t /*showMode*/) {
  // Only existing folders are opened; a file would start whatever program
  // its type names, which a favorites entry must never do.
  if (!DirectoryExists(path)) return;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  LaunchDefault(uri);
  g_free(uri);
  g_object_unref(file);
}

void TKel::ShellOpenUrl(const std::string& url) {
  if (!url.empty()) LaunchDefault(url);
}

void TKel::MailContact() {
  LaunchDefault(std::string("mailto:") + SITEBOX_CONTACT_EMAIL);
}

}  // namespace sitebox
