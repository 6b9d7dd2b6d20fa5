#!/usr/bin/env bash
# Leak and memory-error check of the addon: builds it with AddressSanitizer, UndefinedBehavior-
# Sanitizer and LeakSanitizer (in build/asan, beside the sanitized C++ tests, whose core objects it
# shares), then runs the JavaScript tests and a reduced soak in a node whose allocator is ASan's
# (LD_PRELOAD of g++'s libasan). Memory errors and undefined behaviour stop the process at once.
# Leaks are reported when each node process exits; node itself leaves allocations behind at exit,
# so a leak counts as ours only when a frame of its allocation stack is in this repository's code.
# Not part of CI (several minutes).
#
#   bash scripts/leak-check.sh                  the JavaScript tests and the reduced soak
#   bash scripts/leak-check.sh test/stream.test.js ...   only these test files (under ombrix-node/)
#   LEAK_CHECK_SOAK=0 bash scripts/leak-check.sh          without the soak
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build/asan"
logs="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-leak-check.XXXXXX")"

bash scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DOMBRIX_SANITIZE=ON \
  -DOMBRIX_BUILD_TESTS=ON -DOMBRIX_BUILD_ADDON=ON >/dev/null
cmake --build "$build" --target ombrix_node

asan_runtime="$(g++ -print-file-name=libasan.so)"
[[ -f "$asan_runtime" ]] || { echo "leak-check: g++'s libasan.so not found" >&2; exit 1; }

if (($#)); then
  files=("$@")
  files=("${files[@]/#/ombrix-node/}")
else
  mapfile -t files < <(ls ombrix-node/test/*.test.js)
fi

# One log per process. Leaks do not change exit codes (they are judged below from the logs);
# a memory error or undefined behaviour aborts the process and fails its test.
export OMBRIX_ADDON_PATH="$build/addon/ombrix.node"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=40:allocator_may_return_null=1:detect_odr_violation=0"
export LSAN_OPTIONS="exitcode=0:report_objects=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
export NO_PROXY='*' no_proxy='*'
unset HTTP_PROXY HTTPS_PROXY ALL_PROXY http_proxy https_proxy all_proxy

status=0
echo "leak-check: ${#files[@]} test files against $OMBRIX_ADDON_PATH (logs in $logs)"
LD_PRELOAD="$asan_runtime" node --test --test-concurrency=3 "${files[@]}" >"$logs/tests.txt" 2>&1 || status=$?
tail -n 9 "$logs/tests.txt"
if ((status)); then
  echo "leak-check: the tests failed under the sanitizers ($logs/tests.txt)"
fi
if ((! $#)) && [[ "${LEAK_CHECK_SOAK:-1}" != 0 ]]; then
  soak_status=0
  LD_PRELOAD="$asan_runtime" node --expose-gc bench/soak.js --quick --no-memory-check >"$logs/soak.txt" 2>&1 || soak_status=$?
  cat "$logs/soak.txt"
  if ((soak_status)); then
    echo "leak-check: the reduced soak failed under the sanitizers"
    status=1
  fi
fi

# A leak record runs from its "Direct/Indirect leak of" line to the blank line after its stack.
# It is ours when the first frame outside the sanitizer and the header-only libraries (the C++
# library, Boost) lies in this repository: our code allocated it and never freed it. Node-API
# objects that node allocates on our calls (references, wrappers) are counted apart: node does
# not free them when its process ends without tearing its environment down.
shopt -s nullglob
reports=("$logs"/asan.* "$logs"/ubsan.*)
awk -v repo="$root/" '
  function flush(   i, loc, first) {
    first = ""
    for (i = 1; i <= nframes; i++) {
      loc = frames[i]
      if (loc ~ /src\/libsanitizer|^\/usr\/include\//) continue
      first = loc
      break
    }
    if (index(first, repo)) { ours++; oursb += bytes; printf "%s", rec > "/dev/stderr" }
    else if (index(rec, repo)) { napi++; napib += bytes }
    else { theirs++; theirsb += bytes }
  }
  /^(Direct|Indirect) leak of/ { inleak = 1; rec = $0 "\n"; bytes = $4; nframes = 0; next }
  inleak && NF == 0 { inleak = 0; flush(); next }
  inleak { rec = rec $0 "\n"; frames[++nframes] = $NF; next }
  /ERROR: AddressSanitizer|runtime error:/ { errors++; print FILENAME ": " $0 > "/dev/stderr" }
  END {
    printf "leak-check: ours %d leak records (%d bytes); Node-API objects made on our calls %d (%d bytes); node and others %d (%d bytes); sanitizer errors %d\n", ours, oursb, napi, napib, theirs, theirsb, errors
    exit (ours || errors) ? 1 : 0
  }
' /dev/null "${reports[@]}" || status=1
echo "leak-check: logs in $logs"
exit "$status"
