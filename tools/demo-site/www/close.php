<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Closing</title></head>
<body onload="window.close()">
<p>This page closes its window by script.</p>
</body>
</html>
