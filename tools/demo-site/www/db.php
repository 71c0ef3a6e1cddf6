<?php
// One connection to the product's own database server. The launcher writes
// the port it chose into php.ini at every start; get_cfg_var reads it even
// though PHP 8 no longer has the extension the key was named for.
function demo_db(): ?mysqli
{
    $port = (int) get_cfg_var('mysql.default_port');
    if ($port <= 0) {
        return null;
    }
    mysqli_report(MYSQLI_REPORT_OFF);
    $db = @new mysqli('127.0.0.1', 'root', '', 'demo', $port);
    return $db->connect_errno ? null : $db;
}

function h(string $s): string
{
    return htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
}
