<?php
require __DIR__ . '/db.php';
$db = demo_db();
?><!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Sitebox demo</title></head>
<body>
<h1>Sitebox demo</h1>
<p>This site is served by the product's own web server with PHP <?= h(PHP_VERSION) ?>.</p>
<p>Database: <?= $db ? 'connected to MariaDB ' . h($db->server_info) : 'not available' ?>.</p>
<ul>
  <li><a href="guestbook.php">Guest book</a> (writes and reads the database)</li>
  <li><a href="extensions.php">PHP extensions</a></li>
  <li><a href="popup.php">Pop-up windows</a></li>
  <li><a href="help/index.php" target="_blank">Help in a new window</a></li>
  <li><a href="close.php">A page that closes its window</a></li>
</ul>
</body>
</html>
