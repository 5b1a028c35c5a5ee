# Sourced by the tests of the checks. expect_refused WHAT REASON COMMAND...: COMMAND must fail and
# say REASON; otherwise it says why and sets failed=1.
expect_refused() {
  local what=$1 reason=$2 out
  shift 2
  if out=$("$@" 2>&1); then
    echo "FAIL: the check passed $what" >&2
    failed=1
  elif ! grep -qF "$reason" <<<"$out"; then
    echo "FAIL: the check refused $what without saying \"$reason\":" >&2
    echo "$out" >&2
    failed=1
  else
    echo "ok: $what refused: $(grep -F "$reason" <<<"$out" | head -n1)"
  fi
}
