#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while.
#   fuzz/run-all.sh [SECONDS]      (default 30 seconds per target)
# The build folder is build-fuzz beside the sources (FUZZ_BUILD_DIR overrides);
# corpora grow in it from run to run. A crash stops the script with the
# reproducer's path in libFuzzer's output.
set -euo pipefail
seconds=${1:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
targets=(fuzz_ini fuzz_ico fuzz_resbundle fuzz_splash_image fuzz_elf_dynamic fuzz_failure_page
  fuzz_desktop_input fuzz_update_feed fuzz_mail fuzz_jobs_file fuzz_office_pairing
  fuzz_office_client)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DSITEBOX_FUZZ=ON -DSITEBOX_GUI=OFF \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  echo "== $t (${seconds}s)"
  (cd "$build" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$top/fuzz/seeds/$t")
done
