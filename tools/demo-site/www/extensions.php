<?php
require __DIR__ . '/db.php';
$extensions = array_map('strtolower', array_merge(get_loaded_extensions(), get_loaded_extensions(true)));
sort($extensions);
$opcache = function_exists('opcache_get_status') && (opcache_get_status(false)['opcache_enabled'] ?? false);
?><!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>PHP extensions</title></head>
<body>
<h1>PHP extensions</h1>
<p>PHP <?= h(PHP_VERSION) ?> with <?= count($extensions) ?> extensions loaded; the opcode cache is
<span id="opcache"><?= $opcache ? 'on' : 'off' ?></span>.</p>
<ul id="extensions">
<?php foreach ($extensions as $e): ?>
  <li><?= h($e) ?></li>
<?php endforeach; ?>
</ul>
<p><a href="index.php">Home</a></p>
</body>
</html>
