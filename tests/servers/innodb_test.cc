// InnoDB in the product's database server, as PHP applications use it
// (tables with foreign keys, transactions, a killed launcher, a product whose
// data folder predates InnoDB, a read-only medium), and a site that stores its
// own address and keeps working over restarts.
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

// Runs SQL statements through the product's own PHP, one connection for all
// of them, as an application would: one line per result, "OK", "ERR <code>"
// or each row's fields separated by tabs.
constexpr const char* kSqlPhp = R"php(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$db = @new mysqli('127.0.0.1', 'root', '', '', (int) get_cfg_var('mysql.default_port'));
if ($db->connect_errno) { echo "CONNECT ", $db->connect_errno, "\n"; exit; }
foreach ($_POST['q'] as $q) {
  $r = $db->query($q);
  if ($r === false) { echo "ERR ", $db->errno, "\n"; continue; }
  if ($r === true) { echo "OK\n"; continue; }
  while ($row = $r->fetch_row()) echo implode("\t", $row), "\n";
}
)php";

std::string UrlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An application's tables: customers and their orders, each order bound to
// an existing customer.
const std::vector<std::string> kShopTables = {
    "CREATE DATABASE IF NOT EXISTS shop",
    "CREATE TABLE shop.customers (id INT PRIMARY KEY, name VARCHAR(40)) ENGINE=InnoDB",
    "CREATE TABLE shop.orders (id INT PRIMARY KEY, customer INT NOT NULL,"
    " FOREIGN KEY (customer) REFERENCES shop.customers (id)) ENGINE=InnoDB",
};

class InnodbTest : public ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    // What the product remembers for its user goes to the sandbox.
    setenv("XDG_DATA_HOME", (dir_ + "/share").c_str(), 1);
    WriteText(prog_ + "/www/sql.php", kSqlPhp);
  }
  void TearDown() override {
    ServersTest::TearDown();
    unsetenv("XDG_DATA_HOME");
  }

  std::string Sql(const std::vector<std::string>& statements) {
    std::string form;
    for (const std::string& q : statements) {
      form += (form.empty() ? "" : "&") + std::string("q%5B%5D=") + UrlEncode(q);
    }
    const HttpReply reply = Http(ListenPort(), "POST", "/sql.php", form);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }

  // The database server's error log of this run, for a failure's message.
  std::string DatabaseLog() const { return ReadText(Work("mysqld.err")); }
};

TEST_F(InnodbTest, IsTheDefaultEngineWithForeignKeysAndTransactions) {
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Sql({"SELECT ENGINE FROM information_schema.ENGINES WHERE SUPPORT = 'DEFAULT'"}),
            "InnoDB\n")
      << DatabaseLog();

  std::vector<std::string> q = kShopTables;
  q.insert(q.end(), {
                        "INSERT INTO shop.customers VALUES (1, 'Ann')",
                        "INSERT INTO shop.orders VALUES (1, 1)",
                        // An order of a customer that does not exist.
                        "INSERT INTO shop.orders VALUES (2, 99)",
                        // A customer with orders cannot go.
                        "DELETE FROM shop.customers WHERE id = 1",
                    });
  EXPECT_EQ(Sql(q), "OK\nOK\nOK\nOK\nOK\nERR 1452\nERR 1451\n") << DatabaseLog();

  // A transaction rolled back leaves nothing, in either table.
  EXPECT_EQ(
      Sql({"START TRANSACTION", "INSERT INTO shop.customers VALUES (2, 'Bob')",
           "INSERT INTO shop.orders VALUES (3, 2)", "ROLLBACK",
           "SELECT (SELECT COUNT(*) FROM shop.customers), (SELECT COUNT(*) FROM shop.orders)"}),
      "OK\nOK\nOK\nOK\n1\t1\n");

  // A table created without an engine is InnoDB; Aria and MyISAM tables
  // still work beside it.
  EXPECT_EQ(Sql({"CREATE TABLE shop.plain (id INT)", "CREATE TABLE shop.a (id INT) ENGINE=Aria",
                 "CREATE TABLE shop.m (id INT) ENGINE=MyISAM", "INSERT INTO shop.a VALUES (7)",
                 "INSERT INTO shop.m VALUES (8)",
                 "SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES"
                 " WHERE TABLE_SCHEMA = 'shop' ORDER BY TABLE_NAME",
                 "SELECT (SELECT id FROM shop.a), (SELECT id FROM shop.m)"}),
            "OK\nOK\nOK\nOK\nOK\n"
            "a\tAria\ncustomers\tInnoDB\nm\tMyISAM\norders\tInnoDB\nplain\tInnoDB\n7\t8\n");
  EXPECT_NE(Sign("an-aria-row").body.find("Saved as entry"), std::string::npos);

  // The data folder was made with the sizes the server runs with: nothing
  // of InnoDB's was rebuilt at this start.
  const std::string tmplData = std::string(SITEBOX_PRODUCT_TEMPLATE) + "/data/";
  for (const char* file : {"ibdata1", "ib_logfile0"}) {
    EXPECT_EQ(fs::file_size(prog_ + "/data/" + file), fs::file_size(tmplData + file)) << file;
  }
  const std::string log = DatabaseLog();
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;

  StopAndExpectNothingLeft();
  // What InnoDB needs to open its tables stays; its temporary tablespace goes.
  for (const char* kept : {"ibdata1", "ib_logfile0", "shop/orders.ibd", "aria_log_control"}) {
    EXPECT_TRUE(fs::exists(prog_ + "/data/" + kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(prog_ + "/data/ibtmp1"));
}

TEST_F(InnodbTest, CommittedRowsSurviveAKilledLauncher) {
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  std::vector<std::string> q = kShopTables;
  q.insert(q.end(), {
                        "INSERT INTO shop.customers VALUES (1, 'autocommit')",
                        "START TRANSACTION",
                        "INSERT INTO shop.customers VALUES (2, 'committed')",
                        "INSERT INTO shop.orders VALUES (1, 2)",
                        "COMMIT",
                    });
  ASSERT_EQ(Sql(q), "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n");

  kill(launcher_, SIGKILL);
  ASSERT_NE(WaitLauncherEnd(10s), -1);
  // Its servers follow it on their own, the database server without a
  // chance to write anything more.
  EXPECT_TRUE(WaitFor([&] { return ServerProcesses() == 0; }, 30s));

  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Sql({"SELECT c.name, o.id FROM shop.customers c LEFT JOIN shop.orders o"
                 " ON o.customer = c.id ORDER BY c.id"}),
            "autocommit\t\ncommitted\t1\n")
      << DatabaseLog();
  StopAndExpectNothingLeft();
}

TEST_F(InnodbTest, AProductMadeWithoutInnodbFilesKeepsItsDataAndGetsThem) {
  // A data folder as products were made before InnoDB ran: none of InnoDB's
  // own files, and no InnoDB table (the server's own ones included).
  std::vector<fs::path> tables;
  for (const auto& entry : fs::recursive_directory_iterator(prog_ + "/data")) {
    if (entry.is_regular_file() && entry.path().extension() == ".ibd") tables.push_back(entry);
  }
  ASSERT_FALSE(tables.empty());
  for (fs::path table : tables) {
    fs::remove(table);
    fs::remove(table.replace_extension(".frm"));
  }
  for (const std::string& name : TKel::ListFiles(prog_ + "/data")) {
    if (IsInnodbSystemFile(name) || name.rfind("ib_", 0) == 0) fs::remove(prog_ + "/data/" + name);
  }
  ASSERT_FALSE(fs::exists(prog_ + "/data/ibdata1"));

  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  // The demo's Aria table with its first row, as it was.
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("Welcome to the Sitebox demo."),
            std::string::npos);
  EXPECT_NE(Sign("after-the-update").body.find("Saved as entry"), std::string::npos);
  std::vector<std::string> q = kShopTables;
  q.insert(q.end(),
           {"INSERT INTO shop.customers VALUES (1, 'Ann')", "INSERT INTO shop.orders VALUES (1, 1)",
            "INSERT INTO shop.orders VALUES (2, 99)"});
  EXPECT_EQ(Sql(q), "OK\nOK\nOK\nOK\nOK\nERR 1452\n") << DatabaseLog();
  EXPECT_TRUE(fs::exists(prog_ + "/data/ibdata1"));
  EXPECT_TRUE(fs::exists(prog_ + "/data/ib_logfile0"));
  StopAndExpectNothingLeft();

  // The next start opens what this one created.
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Sql({"SELECT COUNT(*) FROM shop.orders"}), "1\n") << DatabaseLog();
  StopAndExpectNothingLeft();
}

TEST_F(InnodbTest, AReadOnlyMediumRunsInnodbTablesFromItsCopy) {
  // The medium carries an InnoDB table with a row, written before it was
  // made read-only.
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  std::vector<std::string> q = kShopTables;
  q.push_back("INSERT INTO shop.customers VALUES (1, 'on the medium')");
  ASSERT_EQ(Sql(q), "OK\nOK\nOK\nOK\n");
  StopAndExpectNothingLeft();

  const std::string medium = dir_ + "/medium";
  if (const std::string why = MountReadOnlyMedium(prog_); !why.empty()) GTEST_SKIP() << why;
  prog_ = medium;
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("my.ini", "mysqld", "datadir"), WorkDir() + "/data");
  for (const char* copied : {"ibdata1", "ib_logfile0", "shop/customers.ibd"}) {
    EXPECT_TRUE(fs::exists(Work("data/") + copied)) << copied;
  }
  EXPECT_EQ(Sql({"INSERT INTO shop.customers VALUES (2, 'in the copy')",
                 "INSERT INTO shop.orders VALUES (1, 2)", "INSERT INTO shop.orders VALUES (2, 99)",
                 "CREATE TABLE shop.fresh (id INT PRIMARY KEY) ENGINE=InnoDB",
                 "SELECT name FROM shop.customers ORDER BY id"}),
            "OK\nOK\nERR 1452\nOK\non the medium\nin the copy\n")
      << DatabaseLog();
  StopAndExpectNothingLeft();
}

// A site that, as applications' installers do, stores its absolute address
// at its first start and from then on redirects every other address to it and
// links its style sheet by it.
constexpr const char* kStoredAddressPhp = R"php(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$db = new mysqli('127.0.0.1', 'root', '', '', (int) get_cfg_var('mysql.default_port'));
$db->query("CREATE DATABASE IF NOT EXISTS site");
$db->query("CREATE TABLE IF NOT EXISTS site.options (name VARCHAR(40) PRIMARY KEY, value TEXT)");
$r = $db->query("SELECT value FROM site.options WHERE name = 'siteurl'")->fetch_row();
if (!$r) {
  $url = 'http://' . $_SERVER['HTTP_HOST'];
  $db->query("INSERT INTO site.options VALUES ('siteurl', '" . $db->real_escape_string($url) . "')");
} else {
  $url = $r[0];
}
if ('http://' . $_SERVER['HTTP_HOST'] !== $url) {
  header('Location: ' . $url . '/stored.php', true, 301);
  exit;
}
?><!DOCTYPE html>
<html><head><link rel="stylesheet" href="<?= htmlspecialchars($url) ?>/style.css"></head>
<body><p id="stored"><?= htmlspecialchars($url) ?></p></body></html>
)php";

TEST_F(InnodbTest, ASiteThatStoresItsAddressKeepsItOverRestarts) {
  WriteText(prog_ + "/www/stored.php", kStoredAddressPhp);
  WriteText(prog_ + "/www/style.css", "body { color: rgb(1, 2, 3); }\n");
  // The page as a browser gets it from the address the window opens (the
  // launcher's port), redirects followed, and its style sheet from the
  // address the page names. Empty when either fails.
  const auto pageWithStyle = [&]() -> std::string {
    const std::string page = dir_ + "/page.html";
    fs::remove(page);
    // The window's site key, as the window presents it.
    const std::string header = SiteKeyHeader(ListenPort());
    const std::string cookie =
        header.empty() ? "" : " -b '" + header.substr(8, header.size() - 10) + "'";
    if (Sh("curl -sSL --max-redirs 5 --max-time 10" + cookie + " -o '" + page +
           "' http://127.0.0.1:" + std::to_string(ListenPort()) + "/stored.php") != 0) {
      return {};
    }
    const std::string html = ReadText(page);
    const auto at = html.find("href=\"");
    if (at == std::string::npos) return {};
    const std::string css = html.substr(at + 6, html.find('"', at + 6) - at - 6);
    const std::string style = dir_ + "/style.css";
    fs::remove(style);
    if (Sh("curl -sSf --max-time 10" + cookie + " -o '" + style + "' '" + css + "'") != 0)
      return {};
    return ReadText(style);
  };

  // The first start finds the configured port taken and serves on the next
  // one; the site's installer stores that address.
  const int first = TKel::FindFreePort(webPort_ + 1, true);
  {
    PortHolder other(webPort_);
    ASSERT_TRUE(other.held());
    StartLauncher();
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    ASSERT_EQ(ListenPort(), first);
    EXPECT_EQ(pageWithStyle(), "body { color: rgb(1, 2, 3); }\n");
    StopAndExpectNothingLeft();
  }

  // Later the configured port is free again, and later still it is taken
  // again: the product keeps the address the site was installed at.
  for (const bool configuredTaken : {false, true}) {
    SCOPED_TRACE(configuredTaken ? "configured port taken" : "configured port free");
    std::optional<PortHolder> other;
    if (configuredTaken) other.emplace(webPort_);
    StartLauncher();
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(ListenPort(), first);
    EXPECT_EQ(pageWithStyle(), "body { color: rgb(1, 2, 3); }\n");
    StopAndExpectNothingLeft();
  }

  // Config.ini changed to another port on purpose: that port is taken.
  const int chosen = TKel::FindFreePort(webPort_ + 20, true);
  SetConfig(ConfigIni(std::to_string(chosen)));
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ListenPort(), chosen);
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
