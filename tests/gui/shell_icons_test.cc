// The product's icon and title as the window, the tray and the About box
// show them.
#include "gui_test_support.h"
#include "window_geometry.h"

namespace sitebox::forms::gui_test {
namespace {

// Every label text below `root`.
void LabelTexts(GtkWidget* root, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(root)) out.push_back(gtk_label_get_text(GTK_LABEL(root)));
  if (!GTK_IS_CONTAINER(root)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = children; l != nullptr; l = l->next) LabelTexts(GTK_WIDGET(l->data), out);
  g_list_free(children);
}

// A 32-bit icon image of one colour, as an .ico stores it.
ico::IcoImage SolidImage(int size, std::uint32_t bgra) {
  std::string dib;
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) dib += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le(40, 4);
  le(static_cast<std::uint32_t>(size), 4);
  le(static_cast<std::uint32_t>(size * 2), 4);
  le(1, 2);
  le(32, 2);
  le(0, 4);
  le(0, 4);
  dib.append(16, '\0');
  for (int i = 0; i < size * size; ++i) le(bgra, 4);
  dib.append(static_cast<std::size_t>(((size + 31) / 32) * 4 * size), '\0');  // mask: opaque
  ico::IcoImage im;
  im.width = im.height = static_cast<std::uint8_t>(size);
  im.bitCount = 32;
  im.image = dib;
  return im;
}

// The colour of a pixbuf's middle pixel as 0xRRGGBB.
std::uint32_t Middle(GdkPixbuf* p) {
  const guchar* px = gdk_pixbuf_get_pixels(p) +
                     gdk_pixbuf_get_height(p) / 2 * gdk_pixbuf_get_rowstride(p) +
                     gdk_pixbuf_get_width(p) / 2 * gdk_pixbuf_get_n_channels(p);
  return (px[0] << 16) | (px[1] << 8) | px[2];
}

TEST_F(ShellTest, WindowTrayAndAboutShowTheIconPatchedIntoTheExecutable) {
  // A copy of the program whose icon the /icon tool replaced with three
  // images of their own colours.
  const std::string exe = (dir_ / "patched").string();
  const std::string icoFile = (dir_ / "three.ico").string();
  std::filesystem::copy_file(SITEBOX_EXE, exe);
  chmod(exe.c_str(), 0755);
  std::ofstream(icoFile, std::ios::binary) << ico::BuildIcoFile(
      {SolidImage(16, 0xffff0000), SolidImage(32, 0xff00ff00), SolidImage(48, 0xff0000ff)});
  TKel::RunProcessAndWait(SITEBOX_EXE, "/icon \"" + exe + "\" \"" + icoFile + "\"", SW_HIDE);
  SetIconSourceForTesting(exe);
  Start();
  GdkPixbuf* window = gtk_window_get_icon(main_->Window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(window), 48);
  EXPECT_EQ(Middle(window), 0x0000ffu);
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() != nullptr; }));
  GdkPixbuf* tray = main_->TrayIcon()->Picture();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(tray), 16);
  EXPECT_EQ(Middle(tray), 0xff0000u);

  // The About box: the 32-pixel image, and the configured title even after
  // a page has named the window.
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  bool seen = false;
  OnWindow("About", [&](GtkWidget* about) {
    seen = true;
    std::vector<std::string> texts;
    LabelTexts(about, texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sitebox test"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Home page"), texts.end());
    GtkWidget* image = nullptr;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
      if (GTK_IS_IMAGE(w)) image = w;
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l != nullptr; l = l->next) find(GTK_WIDGET(l->data));
        g_list_free(children);
      }
    };
    find(about);
    ASSERT_NE(image, nullptr);
    GdkPixbuf* p = gtk_image_get_pixbuf(GTK_IMAGE(image));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(p), 32);
    EXPECT_EQ(Middle(p), 0x00ff00u);
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_OK);
  });
  main_->mnuTray_AboutClick();
  EXPECT_TRUE(seen);
  EXPECT_EQ(main_->TrayIcon()->Tip(), "Sitebox test");
  SetIconSourceForTesting("");
}

// The band's pictures are drawn with the screen's pixels: at window scale 2
// (gui.hidpi) each is a picture of twice the pixels with device scale 2,
// not the scale-1 picture enlarged, and the address box's page picture too.
TEST_F(ShellTest, BandPicturesAreDrawnForTheWindowScale) {
  Start();
  const int scale = WindowScaleFromEnv(std::getenv("GDK_SCALE"));
  ASSERT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(main_->Window())), scale);
  std::vector<GtkWidget*> images;
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_TOOL_BUTTON(w))
      images.push_back(gtk_tool_button_get_icon_widget(GTK_TOOL_BUTTON(w)));
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = children; l != nullptr; l = l->next) find(GTK_WIDGET(l->data));
      g_list_free(children);
    }
  };
  find(main_->Band());
  // Back, forward, refresh, stop, home, favorites, Rebrand, the spare button
  // and Go.
  EXPECT_GE(images.size(), 9u);
  for (GtkWidget* image : images) {
    ASSERT_TRUE(GTK_IS_IMAGE(image));
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_SURFACE);
    cairo_surface_t* surface = nullptr;
    g_object_get(image, "surface", &surface, nullptr);
    ASSERT_NE(surface, nullptr);
    double sx = 0, sy = 0;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    EXPECT_EQ(sx, scale);
    EXPECT_EQ(sy, scale);
    const int pixels = cairo_image_surface_get_width(surface);
    EXPECT_TRUE(pixels == 32 * scale || pixels == 20 * scale) << pixels;
    cairo_surface_destroy(surface);
  }
  GtkEntry* address = GTK_ENTRY(main_->AddressEntry());
  GIcon* page = gtk_entry_get_icon_gicon(address, GTK_ENTRY_ICON_PRIMARY);
  ASSERT_TRUE(page != nullptr && GDK_IS_PIXBUF(page));
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(page)), 16 * scale);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
