/*
 * Gets the picture from the executable's own icon group when that loads and decodes, scaling it if
 * needed, and otherwise from the desktop's icon theme or, last of all, from a drawing made in
 * code.
 */
#include "app_icon.h"

#include <optional>

#include "KelClass.h"
#include "shell/shell_icons.h"

namespace sitebox::forms {

namespace {
std::string g_iconSource;

GdkPixbuf* DecodeIco(const std::string& ico) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(ico.data()), ico.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
    // released below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // A loader has to be closed before its last reference goes, after a failed write too.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}
}  // namespace

void SetIconSourceForTesting(const std::string& exeFile) {
  g_iconSource = exeFile;
}

GdkPixbuf* NewAppIcon(int size) {
  const std::string exe = g_iconSource.empty() ? TKel::GetExeFile() : g_iconSource;
  if (std::optional<std::string> ico = TKel::LoadMainIcon(exe, size)) {
    if (GdkPixbuf* pixbuf = DecodeIco(*ico)) {
      // The group may have no image of exactly this size: a 32-pixel one found for a request of 24
      // is scaled down to 24.
      if (gdk_pixbuf_get_width(pixbuf) == size && gdk_pixbuf_get_height(pixbuf) == size) {
        return pixbuf;
      }
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
      g_object_unref(pixbuf);
      if (scaled != nullptr) return scaled;
    }
  }
  // The desktop's standard program icon, as the system's own stands in for
  // a program without one; our drawing where the theme has none either.
  GError* error = nullptr;
  GdkPixbuf* standard =
      gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "application-x-executable", size,
                               GTK_ICON_LOOKUP_FORCE_SIZE, &error);
  g_clear_error(&error);
  return standard != nullptr ? standard : NewShellImage(ShellImage::kApp, size);
}

}  // namespace sitebox::forms
