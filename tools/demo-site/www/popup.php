<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Pop-up windows</title></head>
<body>
<h1>Pop-up windows</h1>
<p><button id="open" onclick="window.open('popup-child.php', 'demo_popup',
  'width=420,height=300,left=80,top=60,toolbar=no,menubar=no,status=yes,resizable=yes')">Open a
  small window by script</button></p>
<p><a href="popup-child.php" target="_blank" id="newtarget">Open in a new window (link target)</a></p>
<p><a href="index.php">Home</a></p>
</body>
</html>
