#!/usr/bin/env bash
# The quick gates, no C++ build needed: C++ and Objective-C++ formatting (clang-format), the macOS shell
# compiled against its stand-in declarations (scripts/objc-check.sh), the front end's types, lint and
# formatting. Prints each failure with the file it names. --fix formats in place instead of checking.
set -uo pipefail
cd "$(dirname "$0")/.."
fix=0
[[ ${1:-} == --fix ]] && fix=1
clang_format=$(command -v clang-format-16 || command -v clang-format) || {
  echo "clang-format-16 is missing (scripts/deps.sh installs it)" >&2
  exit 1
}
failed=0
gate() {
  local name=$1 start=$SECONDS
  shift
  if "$@"; then
    printf '%-40s ok in %ss\n' "$name" $((SECONDS - start))
  else
    printf '%-40s FAILED\n' "$name"
    failed=1
  fi
}

# Files git knows and new ones not yet added (but not ignored); a tracked file deleted in the worktree is
# left out.
mapfile -t cpp < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.mm' '*.cpp.in' ':!:ui/**' |
  sort -u | while IFS= read -r f; do [[ -f $f ]] && printf '%s\n' "$f"; done)
if ((fix)); then
  "$clang_format" -i "${cpp[@]}"
else
  gate "C++ formatting (clang-format)" "$clang_format" --dry-run --Werror "${cpp[@]}"
fi
if ((!fix)); then
  if command -v clang++-16 >/dev/null; then
    gate "macOS shell (clang-16, stand-in SDK)" scripts/objc-check.sh
  else
    printf '%-40s SKIPPED: clang++-16 is missing (scripts/deps.sh installs clang-16)\n' "macOS shell (clang-16, stand-in SDK)"
  fi
fi

has_script() { node -e "process.exit(require('./ui/package.json').scripts?.['$1'] ? 0 : 1)"; }
if ((fix)); then
  has_script format && (cd ui && npm run --silent format)
  exit 0
fi
gate "Front end types (tsc)" bash -c 'cd ui && npm run --silent typecheck'
if has_script lint; then
  gate "Front end lint and formatting" bash -c 'cd ui && npm run --silent lint'
fi
exit $failed
