#!/usr/bin/env bash
# The tree's C and C++ sources against .clang-format.
#   scripts/formato.sh          lists the files that differ; exit 1 when any does
#   scripts/formato.sh --fix    rewrites them in place
# Only clang-format 14 is used (scripts/setup.sh installs it): other versions
# lay some constructs out differently. Exit 77 (skipped) without it.
set -euo pipefail
cd "$(dirname "$0")/.."
CF=$(command -v clang-format-14 || true)
if [ -z "$CF" ]; then
  echo "formato: clang-format-14 not found (scripts/setup.sh installs it): check skipped"
  exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t arquivos < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t arquivos < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
if [ "${1:-}" = --fix ]; then
  "$CF" -i "${arquivos[@]}"
  exit 0
fi
diferentes=0
for f in "${arquivos[@]}"; do
  if ! "$CF" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "formato: $f differs from .clang-format (scripts/formato.sh --fix)"
    diferentes=$((diferentes + 1))
  fi
done
echo "formato: ${#arquivos[@]} files read, $diferentes differ"
[ $diferentes -eq 0 ]
