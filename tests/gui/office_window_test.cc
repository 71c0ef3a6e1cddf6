// The office client's windows and the place of its device key: the pairing
// window refuses a typed address that is none before it sends anything and
// says why a server cannot be reached; the key goes to the desktop's secret
// store where one runs and to the 0600 file only where none does.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gui_test_support.h"
#include "office/OfficePairForm.h"
#include "office/device_secret.h"
#include "office_client_store.h"

namespace sitebox::forms::gui_test {
namespace {

TEST(OfficePairFormTest, ATypedAddressIsCheckedAndAnUnreachableOneExplained) {
  ASSERT_TRUE(DisplayAvailable());
  TfrmOfficePair form("Office Shop", "com.example.test", nullptr);
  gtk_widget_show(form.Dialog());
  gtk_entry_set_text(GTK_ENTRY(form.AddressEntry()), "http://shop-pc/");
  form.btnConnectClick();
  EXPECT_NE(form.StatusText().find("https://"), std::string::npos) << form.StatusText();
  EXPECT_TRUE(form.Fingerprint().empty());
  // Nothing listens on port 1 of this machine: refused at once, said so.
  gtk_entry_set_text(GTK_ENTRY(form.AddressEntry()), "127.0.0.1:1");
  form.btnConnectClick();
  EXPECT_TRUE(PumpUntil([&] {
    return form.StatusText().find(office_text::kCannotConnect) != std::string::npos;
  })) << form.StatusText();
  EXPECT_NE(form.StatusText().find("127.0.0.1:1"), std::string::npos);
  EXPECT_TRUE(form.Fingerprint().empty());
  // Without a fingerprint nothing is sent, whatever is typed as a code.
  gtk_entry_set_text(GTK_ENTRY(form.CodeEntry()), "123456");
  form.btnPairClick();
  EXPECT_EQ(form.StatusText().find(office_text::kConnecting), std::string::npos);
}

// Run by gui.office_secret_store on a session bus of its own, with an
// unlocked keyring where gnome-keyring is there (SITEBOX_TEST_SECRET_STORE=1)
// and with no secret store at all otherwise.
TEST(OfficeSecretStoreTest, TheKeyGoesToTheStoreWhereOneRunsElseToItsPrivateFile) {
  const char* expect = std::getenv("SITEBOX_TEST_SECRET_STORE");
  if (expect == nullptr) GTEST_SKIP() << "run by gui.office_secret_store only";
  const bool store = std::string(expect) == "1";
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-office-key-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string appid = "com.example.keytest";
  ASSERT_EQ(DeviceKeyPlace(), store ? KeyPlace::kSecretStore : KeyPlace::kFile);
  EXPECT_EQ(SaveDeviceKey(dir, appid, "10.0.0.2:8766", "key-1"), DeviceKeyPlace());
  const std::string file = (dir / kOfficeKeyFile).string();
  if (store) {
    EXPECT_FALSE(std::filesystem::exists(file)) << "the key was also written into a file";
  } else {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(LoadDeviceKey(dir, appid, "10.0.0.2:8766"), "key-1");
  // Pairing again replaces the key.
  SaveDeviceKey(dir, appid, "10.0.0.3:8766", "key-2");
  EXPECT_EQ(LoadDeviceKey(dir, appid, "10.0.0.3:8766"), "key-2");
  EXPECT_FALSE(LoadDeviceKey(dir, appid, "10.0.0.2:8766") == std::optional<std::string>("key-1"));
  ForgetDeviceKey(dir, appid);
  EXPECT_FALSE(LoadDeviceKey(dir, appid, "10.0.0.3:8766"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
