#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs every target in turn for the given
# seconds (default 60), then prints the executions and findings per target.
#   tests/fuzz/run.sh [seconds per target] [target...]
# New corpus entries stay in build-fuzz/fuzz-work/<target>/corpus; findings (crash-*, leak-*,
# timeout-*, oom-*) in build-fuzz/fuzz-work/<target>/findings. A finding worth keeping goes into
# tests/fuzz/corpus/<target>/ with its fix, so the default test run replays it.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(device_file session_file session_value job_file command_args bridge_request asset_lookup file_stem message_text)
fi

# clang 16 or later: clang 14 cannot compile std::expected from libstdc++ 12. Debian 12 has
# clang 16; it is installed here, as it serves only this run.
find_clang() {
  for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
    if command -v "$candidate" >/dev/null; then echo "$candidate"; return; fi
  done
}
cxx=${MIROVANE_FUZZ_CXX:-$(find_clang)}
if [ -z "$cxx" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: clang-16 libclang-rt-16-dev"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
  cxx=$(find_clang)
fi

jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DMIROVANE_FUZZ=ON -DMIROVANE_BUILD_GUI=OFF -DMIROVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target mirovane_fuzz_targets

# The JSON reader reports failures by throwing inside the library; with the fake stacks of
# stack-use-after-return every throw costs a scan that makes the run ten times slower.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A dictionary=(
  [device_file]=json [session_file]=json [session_value]=json [job_file]=json [command_args]=json
  [bridge_request]=json [asset_lookup]=asset_lookup [file_stem]=text [message_text]=text)

results=()
for target in "${targets[@]}"; do
  work="build-fuzz/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/findings"
  log="$work/last-run.log"
  echo "== $target: ${seconds}s"
  # One job at a time (the cores are shared); a finding does not end the run.
  (cd "$work" && "$repo/build-fuzz/tests/fuzz/fuzz_$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -timeout=10 -rss_limit_mb=2048 -max_len=8192 -max_total_time="$seconds" \
    -dict="$repo/tests/fuzz/${dictionary[$target]}.dict" -artifact_prefix=findings/ \
    corpus "$repo/tests/fuzz/corpus/$target") >"$log" 2>&1 || true
  executions=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  # oom/timeout/crash as the fork supervisor counted them, and the inputs kept for them.
  faults=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$work/findings" -type f | wc -l)
  results+=("$(printf '%-16s %14s %18s %9s' "$target" "${executions:-0}" "${faults:-0/0/0}" "$findings")")
  tail -1 "$log"
done

echo
printf '%-16s %14s %18s %9s\n' target executions oom/timeout/crash inputs
printf '%s\n' "${results[@]}"
