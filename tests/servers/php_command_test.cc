// The product's PHP command line (the /php run mode and the carried php):
// against the running product it reaches the site's database with the
// user's zone and folders, the site's own exec('php ...') finds it, and an
// artisan-style script of a framework-style site runs its commands; its
// mail() waits in the user's outbox as the pages' does.
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

class PhpCommandTest : public ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    setenv("XDG_DATA_HOME", (dir_ + "/share").c_str(), 1);
  }
  void TearDown() override {
    ServersTest::TearDown();
    unsetenv("XDG_DATA_HOME");
  }
  // Runs the product's /php with `args` in folder `in`; its standard output
  // and error, then "rc=CODE".
  std::string Php(const std::string& in, const std::string& args) {
    return Output("cd '" + in + "' && '" + Exe() + "' /php " + args + " 2>&1; echo \"rc=$?\"");
  }
};

// A script of the user's own, outside the product: it writes a row through
// the product's socket ("localhost") and reads it back over TCP on the port
// the site uses, and tells what PHP it runs in.
constexpr const char* kCliScript = R"php(<?php
$m = new mysqli('localhost', 'root', '', 'demo');
$m->query("INSERT INTO guestbook (message) VALUES ('" . $m->real_escape_string($argv[1]) . "')");
$t = new mysqli('127.0.0.1', 'root', '', 'demo', (int) ini_get('mysqli.default_port'));
$n = $t->query("SELECT COUNT(*) FROM guestbook WHERE message = '" .
  $t->real_escape_string($argv[1]) . "'")->fetch_row()[0];
$now = $t->query('SELECT UNIX_TIMESTAMP(NOW()), NOW()')->fetch_row();
echo 'sapi=', PHP_SAPI, ';rows=', $n, ';zone=', date_default_timezone_get(),
  ';same-clock=', date('Y-m-d H:i', (int) $now[0]) === substr($now[1], 0, 16) ? 'yes' : 'no',
  ';limit=', ini_get('max_execution_time'), ';memory=', ini_get('memory_limit'),
  ';include=', get_include_path(), ';temp=', sys_get_temp_dir(),
  ';readline=', extension_loaded('readline') ? 1 : 0, ';';
)php";

TEST_F(PhpCommandTest, AScriptUsesTheRunningProductsDatabaseZoneAndFolders) {
  WriteText(dir_ + "/mine.php", kCliScript);
  // Not running: said plainly, with an exit code that scripts can test.
  const std::string notRunning = Php(dir_, "mine.php x");
  EXPECT_NE(notRunning.find("the product is not running"), std::string::npos) << notRunning;
  EXPECT_NE(notRunning.find("rc=2"), std::string::npos) << notRunning;

  StartLauncher([] { setenv("TZ", "Asia/Shanghai", 1); });
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  // The script is named from the folder the user is in.
  const std::string out = Php(dir_, "mine.php 'from the command line'");
  EXPECT_EQ(Field(out, "sapi"), "cli") << out;
  EXPECT_EQ(Field(out, "rows"), "1") << out;
  EXPECT_EQ(Field(out, "zone"), "Asia/Shanghai") << out;
  EXPECT_EQ(Field(out, "same-clock"), "yes") << out;
  EXPECT_EQ(Field(out, "limit"), "0") << out;
  EXPECT_EQ(Field(out, "memory"), "-1") << out;
  EXPECT_EQ(Field(out, "include"), ".") << out;
  EXPECT_EQ(Field(out, "temp"), Work("php-tmp")) << out;
  EXPECT_EQ(Field(out, "readline"), "1") << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  // The site sees the row the command line wrote.
  const HttpReply home = Http(ListenPort(), "GET", "/guestbook.php");
  EXPECT_NE(home.body.find("from the command line"), std::string::npos) << home.body;
  // PHP's exit code and its errors on standard error reach the caller.
  const std::string failed = Php(dir_, "-r 'trigger_error(\"told\", E_USER_WARNING); exit(3);'");
  EXPECT_NE(failed.find("Warning: told"), std::string::npos) << failed;
  EXPECT_NE(failed.find("rc=3"), std::string::npos) << failed;
  StopAndExpectNothingLeft();
}

// The site's own programs find the carried PHP first on their PATH, with the
// same php.ini (its extensions, its zone).
TEST_F(PhpCommandTest, ThePagesExecFindsTheCarriedCommandLine) {
  WriteText(prog_ + "/www/exec.php", R"php(<?php
exec('php -v', $v, $rc);
echo 'rc=', $rc, ';version=', $v[0] ?? '', ';which=', exec('command -v php'),
  ';ext=', exec('php -r "echo extension_loaded(\'posix\') ? \'posix\' : \'none\';"'),
  ';zone=', exec('php -r "echo date_default_timezone_get();"'), ';';
)php");
  StartLauncher([] { setenv("TZ", "Asia/Kolkata", 1); });
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply r = Http(ListenPort(), "GET", "/exec.php");
  EXPECT_EQ(Field(r.body, "rc"), "0") << r.body;
  EXPECT_EQ(Field(r.body, "version").rfind("PHP 8.2", 0), 0u) << r.body;
  EXPECT_NE(Field(r.body, "version").find("(cli)"), std::string::npos) << r.body;
  EXPECT_EQ(Field(r.body, "which"), prog_ + "/bin/php/php") << r.body;
  EXPECT_EQ(Field(r.body, "ext"), "posix") << r.body;
  EXPECT_EQ(Field(r.body, "zone"), "Asia/Kolkata") << r.body;
  StopAndExpectNothingLeft();
}

// The command line's mail() goes where the pages' does: php-cli.ini is
// written from php.ini, so both name the carried sendmail with the user's
// outbox, and a message from the command line waits there.
TEST_F(PhpCommandTest, TheCommandLinesMailWaitsInTheOutboxAsThePagesDoes) {
  WriteText(prog_ + "/www/sendmail.php", "<?php echo 'path=', ini_get('sendmail_path'), ';';");
  WriteText(dir_ + "/mail.php", R"php(<?php
echo 'path=', ini_get('sendmail_path'), ';sent=',
  mail('someone@example.org', 'from the command line', 'body') ? 'yes' : 'no', ';';
)php");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply page = Http(ListenPort(), "GET", "/sendmail.php");
  const std::string pagePath = Field(page.body, "path");
  EXPECT_NE(pagePath.find("/bin/Apache/sendmail' --outbox="), std::string::npos) << page.body;
  const std::string out = Php(dir_, "mail.php");
  EXPECT_EQ(Field(out, "path"), pagePath) << out;
  EXPECT_EQ(Field(out, "sent"), "yes") << out;
  // Without mail settings the message stays in the outbox.
  std::size_t waiting = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_ + "/share", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().extension() == ".msg" && it->path().parent_path().filename() == "outbox") {
      ++waiting;
    }
  }
  EXPECT_EQ(waiting, 1u) << Listing(dir_ + "/share");
  StopAndExpectNothingLeft();
}

// A framework-style site's command-line tool, as Laravel's artisan is: a
// script without an extension that refuses the web, reads the site's
// configuration, and runs its commands against the site's database.
constexpr const char* kArtisan = R"php(#!/usr/bin/env php
<?php
if (PHP_SAPI !== 'cli') { exit("This script must be run from the command line.\n"); }
$config = require __DIR__ . '/config/database.php';
$db = new PDO($config['dsn'], $config['user'], $config['password']);
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$command = $argv[1] ?? 'list';
switch ($command) {
  case 'migrate':
    $db->exec('CREATE DATABASE IF NOT EXISTS app');
    $db->exec('CREATE TABLE IF NOT EXISTS app.users (name VARCHAR(40), made DATETIME)');
    echo "Migrated: users\n";
    break;
  case 'user:add':
    $q = $db->prepare('INSERT INTO app.users VALUES (?, NOW())');
    $q->execute([$argv[2]]);
    echo "Added {$argv[2]}\n";
    break;
  case 'user:list':
    foreach ($db->query('SELECT name FROM app.users ORDER BY name') as $row) echo $row[0], "\n";
    break;
  default:
    fwrite(STDERR, "Command \"$command\" is not defined.\n");
    exit(1);
}
)php";

TEST_F(PhpCommandTest, AnArtisanStyleScriptRunsItsCommands) {
  const std::string site = prog_ + "/www/fw";
  fs::create_directories(site + "/config");
  WriteText(site + "/artisan", kArtisan);
  WriteText(site + "/config/database.php",
            "<?php return ['dsn' => 'mysql:host=localhost', 'user' => 'root', "
            "'password' => ''];\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  // The web gets the refusal, as it would from any PHP.
  EXPECT_NE(Http(ListenPort(), "GET", "/fw/artisan").body.find("run from the command line"),
            std::string::npos);
  const struct {
    const char* args;
    const char* says;
  } steps[] = {
      {"artisan migrate", "Migrated: users\nrc=0"},
      {"artisan user:add ada", "Added ada\nrc=0"},
      {"artisan user:add 'grace hopper'", "Added grace hopper\nrc=0"},
      {"artisan user:list", "ada\ngrace hopper\nrc=0"},
      {"artisan nothing", "Command \"nothing\" is not defined.\nrc=1"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Php(site, s.args), std::string(s.says) + "\n") << s.args;
  }
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
