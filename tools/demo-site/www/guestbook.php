<?php
require __DIR__ . '/db.php';
$db = demo_db();
if (!$db) {
    http_response_code(503);
    echo "The database is not available.\n";
    exit;
}
$added = null;
if ($_SERVER['REQUEST_METHOD'] === 'POST' && isset($_POST['message']) && $_POST['message'] !== '') {
    $stmt = $db->prepare('INSERT INTO guestbook (message) VALUES (?)');
    $stmt->bind_param('s', $_POST['message']);
    if (!$stmt->execute()) {
        http_response_code(500);
        echo 'Could not save: ' . h($stmt->error) . "\n";
        exit;
    }
    $added = $stmt->insert_id;
}
$rows = $db->query('SELECT id, message, created FROM guestbook ORDER BY id');
?><!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Guest book</title></head>
<body>
<h1>Guest book</h1>
<?php if ($added !== null): ?><p id="added">Saved as entry <?= (int) $added ?>.</p><?php endif; ?>
<form method="post" action="guestbook.php">
  <input name="message" size="40" autofocus> <button type="submit">Sign</button>
</form>
<ol id="entries">
<?php while ($r = $rows->fetch_assoc()): ?>
  <li data-id="<?= (int) $r['id'] ?>"><?= h($r['message']) ?> <small><?= h($r['created']) ?></small></li>
<?php endwhile; ?>
</ol>
<p><a href="index.php">Home</a></p>
</body>
</html>
