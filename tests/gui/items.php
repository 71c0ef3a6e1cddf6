<?php
// A page of the author's own, as the kit's tests add it to www: it keeps
// rows in the database "shop" through localhost (the product's socket),
// adds ?add=NAME and lists what is there.
mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);
$db = new mysqli('localhost', 'root', '');
$db->query('CREATE DATABASE IF NOT EXISTS shop');
$db->select_db('shop');
$db->query('CREATE TABLE IF NOT EXISTS items (name VARCHAR(100) NOT NULL)');
if (isset($_GET['add'])) {
    $add = $db->prepare('INSERT INTO items (name) VALUES (?)');
    $add->bind_param('s', $_GET['add']);
    $add->execute();
}
foreach ($db->query('SELECT name FROM items') as $row) {
    echo 'item: ', htmlspecialchars($row['name']), "\n";
}
