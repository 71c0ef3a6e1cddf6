<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>A pop-up</title></head>
<body>
<h1>A pop-up window</h1>
<p>Opened at <?= date('H:i:s') ?>.</p>
<p><a href="close.php">Close this window from a page</a></p>
<p><button onclick="window.close()">Close</button></p>
</body>
</html>
