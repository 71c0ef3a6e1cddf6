// The fixed dialogs (Rebrand, Down Size, Server settings, About) at the
// desktop's scale: every label and box gets at least the room its text asks
// for, inside the dialog, and no control runs into another.
//
// gui.windows runs this at scale 1; gui.hidpi_text runs it with a larger text
// scale (GDK_DPI_SCALE=1.5) and gui.hidpi at window scale 2 as well
// (GDK_SCALE=2), both set before GTK starts, as a desktop sets them.
#include "dialogs/AboutForm.h"
#include "dialogs/MailForm.h"
#include "dialogs/SettingsForm.h"
#include "gui_test_support.h"
#include "shell/shell_icons.h"
#include "window_geometry.h"

namespace sitebox::forms::gui_test {
namespace {

// What a desktop's settings daemon gives GTK: the base resolution, to which
// GTK applies GDK_DPI_SCALE. The virtual desktop has no daemon, and without
// a base GTK leaves the text scale alone.
class DesktopResolution {
 public:
  DesktopResolution() {
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &saved_, nullptr);
    if (saved_ <= 0) g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
  }
  ~DesktopResolution() { g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", saved_, nullptr); }
  DesktopResolution(const DesktopResolution&) = delete;
  DesktopResolution& operator=(const DesktopResolution&) = delete;

 private:
  gint saved_ = 0;
};

double TextScaleFromEnv() {
  const char* value = std::getenv("GDK_DPI_SCALE");
  const double scale = value != nullptr ? std::atof(value) : 0;
  return scale > 0 ? scale : 1;
}

// Where `w` lies in its toplevel's coordinates.
GdkRectangle InWindow(GtkWidget* w) {
  GtkAllocation a{};
  gtk_widget_get_allocation(w, &a);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y);
  return {x, y, a.width, a.height};
}

std::string Describe(GtkWidget* w) {
  std::string d = G_OBJECT_TYPE_NAME(w);
  if (GTK_IS_LABEL(w)) d += " \"" + std::string(gtk_label_get_text(GTK_LABEL(w))) + "\"";
  const char* name = gtk_widget_get_name(w);
  if (name != nullptr && d.find(name) == std::string::npos) d += " " + std::string(name);
  return d;
}

// The shown widgets below `root` that hold text or take it.
void TextControls(GtkWidget* root, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_get_visible(root)) return;
  if (GTK_IS_LABEL(root) || GTK_IS_ENTRY(root) || GTK_IS_COMBO_BOX(root) || GTK_IS_BUTTON(root)) {
    out.push_back(root);
  }
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* l = children; l != nullptr; l = l->next) TextControls(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

// The dialog's layout holds at the scale in force: each control has the room
// it asks for (a label its whole text on one line, unless it is one that is
// cut in the middle by design, such as a long path), lies inside the dialog,
// and the controls placed on the dialog's area do not overlap (a frame
// around a group, the About box's panel and its icon are backgrounds).
void ExpectFits(GtkWidget* dialog) {
  GtkAllocation client{};
  gtk_widget_get_allocation(dialog, &client);
  std::vector<GtkWidget*> controls;
  TextControls(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), controls);
  ASSERT_FALSE(controls.empty());
  for (GtkWidget* w : controls) {
    SCOPED_TRACE(Describe(w));
    GtkRequisition minimum{}, natural{};
    gtk_widget_get_preferred_size(w, &minimum, &natural);
    const GdkRectangle r = InWindow(w);
    const bool whole =
        GTK_IS_LABEL(w) && gtk_label_get_ellipsize(GTK_LABEL(w)) == PANGO_ELLIPSIZE_NONE;
    EXPECT_GE(r.width, whole ? natural.width : minimum.width);
    EXPECT_GE(r.height, minimum.height);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, client.width);
    EXPECT_LE(r.y + r.height, client.height);
  }
  GtkWidget* fixed = nullptr;
  for (GtkWidget* w : controls) {
    if (GTK_IS_FIXED(gtk_widget_get_parent(w))) fixed = gtk_widget_get_parent(w);
  }
  ASSERT_NE(fixed, nullptr);
  std::vector<GtkWidget*> placed;
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && !GTK_IS_FRAME(w) && !GTK_IS_DRAWING_AREA(w) &&
        !GTK_IS_IMAGE(w)) {
      placed.push_back(w);
    }
  }
  g_list_free(children);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const GdkRectangle a = InWindow(placed[i]), b = InWindow(placed[j]);
      EXPECT_FALSE(gdk_rectangle_intersect(&a, &b, nullptr))
          << Describe(placed[i]) << " at " << a.x << "," << a.y << " " << a.width << "x" << a.height
          << " runs into " << Describe(placed[j]) << " at " << b.x << "," << b.y << " " << b.width
          << "x" << b.height;
    }
  }
}

TEST_F(RebrandTest, FixedDialogsFitTheirTextAtTheDesktopsScale) {
  DesktopResolution desktop;
  // The scales asked for are in force: the test would prove nothing at 1.
  GdkScreen* screen = gdk_screen_get_default();
  EXPECT_DOUBLE_EQ(gdk_screen_get_resolution(screen), 96 * TextScaleFromEnv());
  EXPECT_DOUBLE_EQ(FixedLayoutScale(), TextScaleFromEnv());
  Start("toolbar=1\nstatusbar=1\n");  // the band and the status bar shown, as in a product
  const int windowScale = WindowScaleFromEnv(std::getenv("GDK_SCALE"));
  EXPECT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(main_->Window())), windowScale);

  const std::string shots =
      std::getenv("SITEBOX_HIDPI_SHOTS") ? std::getenv("SITEBOX_HIDPI_SHOTS") : "";
  auto check = [&](const char* title, const std::function<void()>& open) {
    SCOPED_TRACE(title);
    bool seen = false;
    OnWindow(title, [&](GtkWidget* dialog) {
      seen = true;
      PumpFor(std::chrono::milliseconds(200));  // laid out and drawn
      ExpectFits(dialog);
      if (!shots.empty() && std::string(title) == "Rebrand") {
        std::system(("import -window root " + shots + "-rebrand.png").c_str());
      }
      if (const char* dir = std::getenv("SITEBOX_TEST_SHOTS");
          dir && std::string(title) == "邮件设置") {
        std::system(("import -window root " + std::string(dir) + "/mail-settings.png").c_str());
      }
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    open();
    EXPECT_TRUE(seen);
  };
  if (!shots.empty()) {
    PumpFor(std::chrono::seconds(1));
    std::system(("import -window root " + shots + "-main.png").c_str());
  }
  check("Rebrand", [&] { ClickRebrand(); });
  check("Down Size", [&] {
    TfrmDownSize dialog(prog_.string() + "/");
    dialog.ShowModal();
  });
  const std::string config = (dir_ / "Settings.ini").string();
  std::ofstream(config) << "[INI]\nip=127.0.0.1\nport=8080\n";
  ServerStack stack;
  stack.ConfigFile = config;
  check("服务器设置", [&] {
    TfrmSettings dialog(stack);
    dialog.ShowModal();
  });
  check("About", [&] {
    TfrmAbout dialog("A product with a rather long title", "1.2.3", "2026", {},
                     "/home/a.user/.local/share/sitebox/0123456789abcdef0123456789abcdef");
    dialog.ShowModal();
  });
  check("邮件设置", [&] {
    MailSettings preset;
    preset.host = "smtp.example.com";
    preset.user = "shop@example.com";
    TfrmMail dialog(preset);
    dialog.ShowModal();
  });
}

}  // namespace
}  // namespace sitebox::forms::gui_test
