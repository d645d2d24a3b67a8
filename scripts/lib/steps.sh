# Timing of the steps of a run: `step NAME command...` runs the command and, when
# VORLIX_STEP_TIMES names a file, adds "NAME<TAB>seconds<TAB>status" to it; .ci/run prints them
# as a table at its end. Sourced by the scripts; it keeps the command's exit status.
step() {
  local name=$1
  shift
  local start=$SECONDS status=0
  "$@" || status=$?
  if [ -n "${VORLIX_STEP_TIMES:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" "$((SECONDS - start))" "$status" >> "$VORLIX_STEP_TIMES"
  fi
  return $status
}

# The one sanitizer build: clang with AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzzer's coverage, from which both the sanitizer pass of the tests and the fuzz targets come.
VORLIX_SANITIZER_CC=clang-16
VORLIX_SANITIZER_CXX=clang++-16
# The runtimes of clang 16 name a report's frames (function, file and line) through its own
# symbolizer; without one they print bare addresses.
VORLIX_SANITIZER_SYMBOLIZER=/usr/bin/llvm-symbolizer-16
configure_sanitizer_build() {
  local root=$1 build=$2
  shift 2
  CC=$VORLIX_SANITIZER_CC CXX=$VORLIX_SANITIZER_CXX cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_FUZZ=ON -DVORLIX_BUILD_BENCH=OFF "$@"
}
