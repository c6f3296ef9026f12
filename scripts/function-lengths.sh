#!/usr/bin/env bash
# Lengths of the product functions of the three deliverables (desktop, minidriver, the PKCS #11
# module), as Universal Ctags sees them: a function runs from the line of its name to its
# closing brace. Tests, fuzz harnesses and benchmarks are left out (every folder named tests, fuzz
# or bench); the deliverables' platform/ stand-ins count, as they ship with them. A lambda that
# ctags tags (named __anon...) counts as a function of its own, and its lines count in the function
# around it as well.
#
# Prints each function longer than LIMIT lines (deliverable, lines, file:line, name), then a line
# per deliverable with its number of functions, the mean length and how many are over 100 lines.
# A long function that is a table (a name table, a key table) is listed like any other.
#
#   scripts/function-lengths.sh [LIMIT]     default 100
#
# Needs Universal Ctags (Debian: universal-ctags). Reports only: exits 0 whatever it finds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

limit=${1:-100}
case $limit in
'' | *[!0-9]*)
    echo "usage: $0 [LIMIT]" >&2
    exit 2
    ;;
esac
command -v ctags >/dev/null || { echo "function-lengths: ctags (Universal Ctags) not found" >&2; exit 2; }

for deliverable in desktop minidriver pkcs11/Pkcs11Module; do
    ctags -R --languages=C++ --kinds-C++=f --fields=+ne \
        --exclude=tests --exclude=fuzz --exclude=bench -f - "$deliverable" 2>/dev/null |
        awk -F'\t' -v deliverable="$deliverable" -v limit="$limit" '
            {
                start = 0; end = 0
                for (i = 4; i <= NF; i++) {
                    if ($i ~ /^line:/) start = substr($i, 6)
                    if ($i ~ /^end:/) end = substr($i, 5)
                }
                if (start == 0 || end == 0) next
                lines = end - start + 1
                total += lines; count++
                if (lines > limit) printf "%s %d %s:%d %s\n", deliverable, lines, $2, start, $1
                if (lines > 100) over100++
            }
            END {
                mean = count > 0 ? total / count : 0
                printf "%s: %d functions, mean %.1f lines, %d over 100\n", deliverable, count, mean, over100
            }'
done
