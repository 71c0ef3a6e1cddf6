// Printing a page: the dialog, and printing without it for the product's
// own site where Config.ini asks for it.
#include <cstdlib>

#include "gui_test_support.h"
#include "test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Loads a page whose script calls window.print(), with a file path queued as the answer, then
// cancels a second print, counting dialogs from a starting value.
TEST_F(ShellTest, ThePagesPrintReachesThePrintOperationAndPrintsToAFile) {
  server_.Set("/print", Page("Printable", "<h1>To paper</h1><script>window.print();</script>"));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const int before = PrintDialogsShown();
  const auto pdf = dir_ / "page.pdf";
  SetNextPrintAnswer(pdf.string());
  Go(server_.Url("/print"));
  ASSERT_TRUE(PumpUntil([&] { return PrintDialogsShown() == before + 1; }));
  // The file can exist before it has contents, so the wait is for the PDF signature.
  ASSERT_TRUE(PumpUntil([&] { return ReadAll(pdf).starts_with("%PDF"); }));
  // Ctrl+P asks the same way; Cancel prints nothing.
  SetNextPrintAnswer("");
  PressKey(GTK_WIDGET(main_->Window()), GDK_KEY_p, GDK_CONTROL_MASK);
  EXPECT_EQ(PrintDialogsShown(), before + 2);
}

// A receipt that prints as it opens and says so in its title; once it is
// printed (afterprint) it clears itself for the next sale, as a till's page
// does. Its black bar at the top left shows where the page's margins put it.
std::string PrintingPage(const std::string& title) {
  return "<html><head><title>waiting</title><style>@page { size: 80mm 150mm; margin: 3mm }"
         "body { margin: 0 } #bar { height: 4mm; background: #000 }</style></head><body>"
         "<div id=bar></div><h1>" +
         title +
         "</h1><p>Coffee 3.50</p><p>Total 3.50</p><script>"
         "addEventListener('afterprint', () => {"
         " document.querySelector('h1').textContent = 'Next sale'; });"
         "addEventListener('load', () => { window.print(); document.title = '" +
         title + " printed'; });</script></body></html>";
}

// Where printing without the dialog is not asked for, or not for this page,
// window.print() and Ctrl+P show the dialog as before; none of these needs a
// printer, since the dialog is answered with Cancel.
TEST_F(ShellTest, PrintsShowTheDialogUnlessTheOwnSitesPageAsksWithSilentPrintOn) {
  PageServer foreign;
  foreign.Set("/receipt", PrintingPage("Foreign"));
  server_.Set("/receipt", PrintingPage("Own"));
  struct Case {
    const char* what;
    std::string config;
    std::string url;
  } cases[] = {
      {"option missing", "", server_.Url("/receipt")},
      {"option off", "silentprint=0\nprinter=till\n", server_.Url("/receipt")},
      {"another site's page", "silentprint=1\nprinter=till\n", foreign.Url("/receipt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.config);
    const int dialogs = PrintDialogsShown();
    const int silent = SilentPrintsStarted();
    SetNextPrintAnswer("");
    Go(c.url);
    ASSERT_TRUE(PumpUntil([&] { return PrintDialogsShown() == dialogs + 1; }));
    EXPECT_EQ(SilentPrintsStarted(), silent);
    main_.reset();
  }
  // The user's own Ctrl+P on the site's page asks, whatever Config.ini says.
  Start("silentprint=1\n");
  const int dialogs = PrintDialogsShown();
  const int silent = SilentPrintsStarted();
  SetNextPrintAnswer("");
  PressKey(GTK_WIDGET(main_->Window()), GDK_KEY_p, GDK_CONTROL_MASK);
  EXPECT_EQ(PrintDialogsShown(), dialogs + 1);
  EXPECT_EQ(SilentPrintsStarted(), silent);
}

// On a real print service (print_service_test.sh starts it): PDF printers
// that write every job to a file, "till-ID" and the default "office-ID".
class SilentPrintTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    const char* service = std::getenv("SITEBOX_TEST_PRINT_SERVICE");
    const char* dir = std::getenv("SITEBOX_TEST_PRINT_DIR");
    ASSERT_TRUE(service != nullptr && dir != nullptr)
        << "runs under print_service_test.sh, which starts the print service";
    service_ = service;
    printDir_ = dir;
    const std::string id = printDir_.filename().string();
    till_ = "till-" + id;
    office_ = "office-" + id;
    stack_.SetWebPortForTesting(server_.Port());
    server_.Set("/receipt", PrintingPage("Receipt 0042"));
  }
  void TearDown() override {
    // A case that stopped the service or turned the printer away leaves
    // them working for the next.
    EXPECT_EQ(test::Sh(Service("start")), 0);
    EXPECT_EQ(test::Sh("cupsaccept " + till_), 0);
    ShellTest::TearDown();
  }
  std::string Service(const std::string& what) const {
    return "'" + service_ + "' " + what + " '" + printDir_.string() + "'";
  }
  std::filesystem::path Out(const std::string& printer) const {
    return printDir_ / "out" / printer;
  }
  // The PDF files a printer has written so far.
  std::set<std::filesystem::path> Printed(const std::string& printer) const {
    std::set<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(Out(printer))) {
      if (e.path().extension() == ".pdf") files.insert(e.path());
    }
    return files;
  }
  // A file `printer` writes that is not among `before`, once it is whole;
  // "" if none comes.
  std::filesystem::path NextPrint(const std::string& printer,
                                  const std::set<std::filesystem::path>& before) {
    std::filesystem::path file;
    PumpUntil(
        [&] {
          for (const auto& f : Printed(printer)) {
            if (!before.contains(f) &&
                test::Output("pdfinfo '" + f.string() + "' 2>/dev/null").find("Pages:") !=
                    std::string::npos) {
              file = f;
            }
          }
          return !file.empty();
        },
        60);
    return file;
  }
  // The text of the document the print service was sent for the job that
  // became `printed` ("...job_N.pdf"), kept in its spool.
  std::string SentText(const std::filesystem::path& printed) const {
    const std::string name = printed.stem().string();
    const auto at = name.rfind("job_");
    if (at == std::string::npos) return "";
    char spooled[32];
    std::snprintf(spooled, sizeof spooled, "d%05d-001", std::atoi(name.c_str() + at + 4));
    return test::Output("pdftotext '" + (printDir_ / "spool" / spooled).string() + "' -");
  }
  // SITEBOX_TEST_SHOTS=DIR keeps a picture of the screen as DIR/NAME.png.
  static void Shot(const std::string& name) {
    if (const char* shots = std::getenv("SITEBOX_TEST_SHOTS")) {
      PumpFor(std::chrono::milliseconds(300));  // the bar drawn
      test::Sh("import -window root '" + std::string(shots) + "/" + name + ".png'");
    }
  }
  // ... and a printed PDF as DIR/NAME.pdf with its first page as NAME.png.
  static void KeepPrint(const std::filesystem::path& pdf, const std::string& name) {
    if (const char* shots = std::getenv("SITEBOX_TEST_SHOTS")) {
      const std::string out = std::string(shots) + "/" + name;
      test::Sh("cp '" + pdf.string() + "' '" + out + ".pdf' && pdftoppm -png -r 150 -singlefile '" +
               out + ".pdf' '" + out + "' 2>/dev/null");
    }
  }
  bool WaitPageTitle(TBrowserWindow* w, const std::string& title) {
    return PumpUntil([&] {
      const char* t = webkit_web_view_get_title(w->Browser());
      return t != nullptr && title == t;
    });
  }

  std::string service_;
  std::filesystem::path printDir_;
  std::string till_, office_;
};

// pdfinfo's "Page size:       226.77 x 425.2 pts".
std::pair<double, double> PageSize(const std::filesystem::path& pdf) {
  const std::string info = test::Output("pdfinfo '" + pdf.string() + "'");
  double w = 0, h = 0;
  if (auto at = info.find("Page size:"); at != std::string::npos) {
    std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
  }
  return {w, h};
}

TEST_F(SilentPrintTest, TheSitesReceiptPrintsAtOnceOnTheNamedPrinterAtItsPageSize) {
  Start("silentprint=1\nprinter=" + till_ + "\n");
  const int dialogs = PrintDialogsShown();
  const auto tills = Printed(till_);
  const auto offices = Printed(office_);
  Go(server_.Url("/receipt"));
  // The page goes on at once: its script runs on after window.print().
  ASSERT_TRUE(WaitPageTitle(main_.get(), "Receipt 0042 printed"));
  const auto pdf = NextPrint(till_, tills);
  ASSERT_FALSE(pdf.empty()) << "nothing printed on " << till_;
  KeepPrint(pdf, "print-receipt-80mm");
  EXPECT_EQ(PrintDialogsShown(), dialogs);
  // The page as it was when it asked, not as it made itself once printed.
  EXPECT_NE(SentText(pdf).find("Receipt 0042"), std::string::npos) << SentText(pdf);
  EXPECT_EQ(SentText(pdf).find("Next sale"), std::string::npos) << SentText(pdf);
  // The CSS @page size: 80 mm = 226.77 pt, 150 mm = 425.20 pt.
  const auto [width, height] = PageSize(pdf);
  EXPECT_NEAR(width, 226.77, 0.5);
  EXPECT_NEAR(height, 425.20, 0.5);
  // The @page margins, once: the bar starts 3 mm (8.5 pt) from the paper's
  // edges, not at the printer's default margins or twice the page's.
  const std::string picture = (dir_ / "receipt").string();
  ASSERT_EQ(test::Sh("pdftoppm -r 72 -png -singlefile '" + pdf.string() + "' '" + picture +
                     "' 2>/dev/null"),
            0);
  const std::string corner =
      test::Output("convert '" + picture + ".png' -threshold 50% -trim -format '%X %Y' info:");
  int left = -1, top = -1;
  std::sscanf(corner.c_str(), "%d %d", &left, &top);
  EXPECT_TRUE(left >= 7 && left <= 10 && top >= 7 && top <= 10) << corner;
  EXPECT_EQ(Printed(office_), offices) << "the default printer got the job too";
  EXPECT_EQ(Eval(main_.get(), "document.querySelector('h1').textContent"), "Next sale");
  EXPECT_EQ(PrintNoticeText(main_->PrintNotice()), "");
}

TEST_F(SilentPrintTest, WithoutAPrinterNamedTheSystemsDefaultPrinterPrints) {
  Start("silentprint=1\n");
  const auto tills = Printed(till_);
  const auto offices = Printed(office_);
  Go(server_.Url("/receipt"));
  const auto pdf = NextPrint(office_, offices);
  ASSERT_FALSE(pdf.empty()) << "nothing printed on the default printer " << office_;
  EXPECT_NE(SentText(pdf).find("Receipt 0042"), std::string::npos) << SentText(pdf);
  EXPECT_EQ(Printed(till_), tills);
}

// A till's receipt is often a pop-up that prints itself and closes at once.
TEST_F(SilentPrintTest, APopupsReceiptPrintsEvenWhenThePopupClosesRightAfter) {
  server_.Set("/sale", Page("Sale", "<script>window.open('/slip', 'slip', 'width=320');</script>"));
  server_.Set("/slip",
              "<html><head><title>Slip</title><style>@page { size: 58mm 100mm }</style>"
              "</head><body><h2>Slip 7</h2><script>addEventListener('load', () => {"
              " window.print(); window.close(); });</script></body></html>");
  Start("silentprint=1\nprinter=" + till_ + "\n");
  const int dialogs = PrintDialogsShown();
  const auto tills = Printed(till_);
  Go(server_.Url("/sale"));
  const auto pdf = NextPrint(till_, tills);
  ASSERT_FALSE(pdf.empty()) << "the pop-up printed nothing";
  EXPECT_NE(SentText(pdf).find("Slip 7"), std::string::npos) << SentText(pdf);
  const auto [width, height] = PageSize(pdf);
  EXPECT_NEAR(width, 58 * 72 / 25.4, 0.5);
  EXPECT_NEAR(height, 100 * 72 / 25.4, 0.5);
  EXPECT_EQ(PrintDialogsShown(), dialogs);
  EXPECT_TRUE(PumpUntil([] { return TfrmBrowser::Open().empty(); })) << "the pop-up stayed open";
  // A slip that could not be sent is told in the main window, its own being
  // gone.
  main_.reset();
  Start("silentprint=1\nprinter=no-such-printer\n");
  Go(server_.Url("/sale"));
  std::string told;
  EXPECT_TRUE(PumpUntil([&] {
    told = PrintNoticeText(main_->PrintNotice());
    return !told.empty() && TfrmBrowser::Open().empty();
  })) << told;
  EXPECT_NE(told.find("no-such-printer"), std::string::npos) << told;
}

// A print that cannot be sent is told in the window's notice; the page goes
// on, the window answers, and the next print that goes out clears it.
TEST_F(SilentPrintTest, APrintThatCannotBeSentIsToldAndTheWindowGoesOn) {
  const struct {
    const char* what;
    std::string printer;
    std::string breakIt, mendIt;  // commands run before and after the print
  } cases[] = {
      {"no such printer", "no-such-printer", "true", "true"},
      {"the print service stopped", till_, Service("stop"), Service("start")},
      {"the printer refusing jobs", till_, "cupsreject " + till_, "cupsaccept " + till_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start("silentprint=1\nprinter=" + c.printer + "\n");
    ASSERT_EQ(test::Sh(c.breakIt), 0);
    const int ended = SilentPrintsEnded();
    const auto tills = Printed(till_);
    Go(server_.Url("/receipt"));
    ASSERT_TRUE(WaitPageTitle(main_.get(), "Receipt 0042 printed"));
    std::string told;
    ASSERT_TRUE(PumpUntil(
        [&] {
          told = PrintNoticeText(main_->PrintNotice());
          return SilentPrintsEnded() > ended && !told.empty();
        },
        60))
        << "the print never ended, or nothing was told";
    if (c.printer == "no-such-printer") Shot("print-missing-printer");
    EXPECT_NE(told.find("无法打印"), std::string::npos) << told;
    EXPECT_NE(told.find(c.printer), std::string::npos) << told;
    // The window answers: the page's script runs and a new page comes.
    EXPECT_EQ(Eval(main_.get(), "document.title"), "Receipt 0042 printed");
    Go(server_.Url("/a"));
    EXPECT_TRUE(WaitTitle(main_.get(), "Page A"));
    EXPECT_EQ(Printed(till_), tills);
    ASSERT_EQ(test::Sh(c.mendIt), 0);
    main_.reset();
  }
  // Printing again once the printer is back clears the notice.
  Start("silentprint=1\nprinter=" + till_ + "\n");
  ASSERT_EQ(test::Sh("cupsreject " + till_), 0);
  Go(server_.Url("/receipt"));
  ASSERT_TRUE(PumpUntil([&] { return !PrintNoticeText(main_->PrintNotice()).empty(); }, 60));
  ASSERT_EQ(test::Sh("cupsaccept " + till_), 0);
  const auto tills = Printed(till_);
  server_.Set("/receipt-2", PrintingPage("Receipt 0043"));
  Go(server_.Url("/receipt-2"));
  EXPECT_FALSE(NextPrint(till_, tills).empty());
  EXPECT_TRUE(PumpUntil([&] { return PrintNoticeText(main_->PrintNotice()).empty(); }));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
