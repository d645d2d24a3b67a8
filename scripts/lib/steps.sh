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
