# Shared by the window-test scripts (sourced): how a product run must end,
# and what it may leave in the user's folders. The callers define fail().

# ends_in_order LAUNCHER TENTHS PRODUCT TRACE TEMP [child]
# The launcher LAUNCHER ends within TENTHS tenths of a second; when it is this
# shell's child ("child"), its exit status is 0. Its trace TRACE tells of an
# orderly shut-down, no process of the product folder PRODUCT runs, and the
# temporary folder TEMP holds nothing (the work folder went).
ends_in_order() {
  local launcher=$1 tenths=$2 product=$3 trace=$4 temp=$5 child=${6:-}
  for _ in $(seq "$tenths"); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher" 2>/dev/null && fail "the launcher still runs after $((tenths / 10)) s"
  if [ "$child" = child ]; then
    local rc=0
    wait "$launcher" || rc=$?
    [ "$rc" -eq 0 ] || fail "the launcher's exit status is $rc"
  fi
  grep -q ' stopped' "$trace" || fail "no orderly shut-down"
  # The servers are the launcher's children and are reaped before it ends;
  # a moment's grace for the kernel to take their entries away.
  for _ in $(seq 20); do pgrep -f "^$product/" >/dev/null || break; sleep 0.1; done
  pgrep -f "^$product/" >/dev/null && fail "still running: $(pgrep -af "^$product/")"
  [ -z "$(ls -A "$temp")" ] || fail "left in the temporary folder: $(cd "$temp" && find . | head -50)"
  return 0
}

# desktop_baseline DESKTOP_SERVICES CACHE DATA
# Wakes the desktop's own services with CACHE and DATA as the user's cache
# and data folders (tests/gui/desktop_services.cc) and notes what they hold
# then: the accessibility bus, the settings store and the graphics driver
# leave folders there that belong to the session, not to the product.
desktop_baseline() {
  local program=$1
  baseline_cache=$2 baseline_data=$3
  XDG_CACHE_HOME=$baseline_cache XDG_DATA_HOME=$baseline_data "$program" >/dev/null 2>&1 ||
    fail "the desktop's services did not come up"
  baseline=$(find "$baseline_cache" "$baseline_data" -mindepth 1 -maxdepth 1 | sort)
}

# product_leftovers [KEEP]
# What lies in the folders given to desktop_baseline besides what was there
# before the product ran and besides KEEP (a path the product is meant to
# keep, such as its site's data), one path a line.
product_leftovers() {
  local keep=${1:-}
  find "$baseline_cache" "$baseline_data" -mindepth 1 -maxdepth 1 | sort |
    comm -13 <(printf '%s\n' "$baseline") - | { grep -vxF "${keep:-/}" || true; }
}
