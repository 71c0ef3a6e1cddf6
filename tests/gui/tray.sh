# Sourced by the window tests' scripts: the tray menu as the user opens it.
# tray_key PID KEY: right click on the tray icon of process PID, then the
# menu item by its underlined letter. The icon is the one small window of the
# process on screen. Calls the script's own fail when there is none.
tray_key() {
  local x y
  read -r x y < <(xdotool search --onlyvisible --pid "$1" 2>/dev/null | while read -r w; do
    xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
      /Width:/{w=$2} /Height:/{h=$2} END{if (w < 64 && h < 64) print x+w/2, y+h/2}'
  done | head -1)
  [ -n "${x:-}" ] || fail "tray icon not on screen"
  xdotool mousemove "$x" "$y" click 3
  sleep 0.5
  xdotool key "$2"
}
