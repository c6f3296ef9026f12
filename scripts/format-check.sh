#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is formatted as .clang-format says
# (clang-format --dry-run -Werror). Prints each file that drifts, with clang-format's first
# complaints, and the command that fixes it; exits non-zero when any file drifts.
#
#   scripts/format-check.sh            every tracked source (git ls-files; a plain copy: find)
#   scripts/format-check.sh FILE...    only these files
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format-check: $clang_format not found" >&2; exit 2; }

files=()
if [ $# -gt 0 ]; then
    files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new (not ignored) files, so a file not committed yet is checked too.
    while IFS= read -r -d '' f; do
        [ -f "$f" ] && files+=("$f")
    done < <(git ls-files -z --cached --others --exclude-standard -- \
        '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
else
    while IFS= read -r -d '' f; do files+=("${f#./}"); done < <(find . \
        \( -path './build*' -o -path './.git' \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) -print0)
fi

# One clang-format process per batch of files; its complaints name the file ("FILE:LINE:COL: error:").
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" "$clang_format" --dry-run -Werror >"$log" 2>&1
mapfile -t drifting < <(sed -n -E 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' "$log" | sort -u)
for f in "${drifting[@]}"; do
    echo "format-check: $f is not formatted:" >&2
    grep -F -A2 "$f:" "$log" | head -n 9 | sed 's/^/    /' >&2
done
if [ ${#drifting[@]} -eq 0 ] && grep -q . "$log"; then
    # clang-format failed without naming a file (a bad .clang-format, for one).
    cat "$log" >&2
    exit 1
fi

if [ ${#drifting[@]} -gt 0 ]; then
    echo "format-check: ${#drifting[@]} of ${#files[@]} files drift from .clang-format:" >&2
    printf '    %s\n' "${drifting[@]}" >&2
    echo "format-check: fix with: $clang_format -i ${drifting[*]}" >&2
    exit 1
fi
echo "format-check: ${#files[@]} files formatted as .clang-format says"
