<?php
// The kit's starter page: it tells the author where their site goes and what
// the servers beside it offer. The author replaces this folder's contents with
// their own site.
function h(string $s): string
{
    return htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
}

// The guide lives beside the program, one folder above the site; a kit run
// from read-only media serves a copy of the site, so the guide may not be
// reachable from here.
$guide = dirname(__DIR__) . '/AUTHORING.md';
if (isset($_GET['guide'])) {
    header('Content-Type: text/plain; charset=utf-8');
    echo is_readable($guide) ? file_get_contents($guide)
        : "The guide is AUTHORING.md, beside the sitebox program.\n";
    exit;
}

// "localhost" reaches the product's own database server through its socket,
// as a site's installer would; the kit's root user has no password.
mysqli_report(MYSQLI_REPORT_OFF);
$db = @new mysqli('localhost', 'root', '');
$dbVersion = $db->connect_errno ? null : $db->server_info;

$extensions = get_loaded_extensions();
natcasesort($extensions);
$version = @file_get_contents(dirname(__DIR__) . '/VERSION');
?><!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Sitebox</title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 46em; line-height: 1.4; }
code { background: #f0f0f0; padding: 0 .2em; }
ul.ext { columns: 4; }
</style>
</head>
<body>
<h1>Sitebox<?= $version !== false ? ' ' . h(trim($version)) : '' ?></h1>
<p>This page is the kit's starter site. Your site goes in the folder
<code id="site-folder"><?= h(__DIR__) ?></code>: replace this page with your
own files, then start Sitebox again (or reload this window).</p>

<h2>The servers</h2>
<ul>
  <li>PHP <span id="php-version"><?= h(PHP_VERSION) ?></span></li>
  <li>Database: <span id="db-version"><?= $dbVersion !== null
      ? 'MariaDB ' . h($dbVersion) . ', reached as <code>localhost</code>, user <code>root</code>, no password'
      : 'not available' ?></span></li>
</ul>

<h2>Tools</h2>
<ul>
  <li><a href="/phpmyadmin/">phpMyAdmin</a>, to create or import your site's database
  (remove it with Down Size before you ship)</li>
  <li><a href="?guide">The author's guide</a> (<code>AUTHORING.md</code> beside the program)</li>
</ul>

<h2>Loaded PHP extensions (<?= count($extensions) ?>)</h2>
<ul class="ext" id="extensions">
<?php foreach ($extensions as $e): ?>
  <li><?= h($e) ?></li>
<?php endforeach; ?>
</ul>
</body>
</html>
