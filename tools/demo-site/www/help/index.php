<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Help</title></head>
<body>
<h1>Help</h1>
<p>The demo runs from its own folder: <code>bin</code> holds the servers, <code>www</code> this
site and <code>data</code> the database. Nothing is installed.</p>
<p>The web server listens on 127.0.0.1 at port <?= (int) $_SERVER['SERVER_PORT'] ?>; the database
server at port <?= (int) get_cfg_var('mysql.default_port') ?> (0: none).</p>
<p><a href="../index.php">Home</a></p>
</body>
</html>
