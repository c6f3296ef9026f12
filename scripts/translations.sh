#!/usr/bin/env bash
# The desktop program's translation catalogues (desktop/resources/languages/languages_<code>.ts)
# against the texts of its sources, read by Qt's lupdate.
#
#   scripts/translations.sh update   brings the catalogues up to date: a new text is added
#                                    unfinished (the English catalogue takes the source text as
#                                    it is), a text that no source uses any more is dropped;
#                                    then translate what is unfinished in fi and sv (Qt Linguist,
#                                    or by hand) and commit the .ts files
#   scripts/translations.sh check    the gate: exits non-zero when lupdate finds a text that a
#                                    catalogue lacks or leaves unfinished (lrelease's count of
#                                    unfinished and untranslated entries), when a catalogue holds
#                                    a text that lupdate no longer finds (run update), or when a
#                                    translation helper is not in the table below
#
# What lupdate reads: the program's sources (desktop/ without its tests, fuzz harnesses and
# benchmarks). tr(), QCoreApplication::translate() and the QT_TRANSLATE_NOOP family are read as
# they stand. A few helpers take a text and pass it on to QCoreApplication::translate() with a
# fixed context; lupdate cannot follow them, so the copy that lupdate reads has each call of a
# known helper with a literal text rewritten as QT_TRANSLATE_NOOP with the helper's context.
# A helper that is not in the table below fails the check, so that its texts are not missed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

languages=(en fi sv)
catalogues=desktop/resources/languages
source_folders=(core platform Card server SCSInterface signing dialogs app)

# Translation helpers: the file that defines the helper, its name and its context. The calls
# are rewritten in every source file that defines the helper or includes that file's header.
helpers=(
    "desktop/Card/cardoperationtexts.cpp text CardAPDU"
    "desktop/signing/documentsigner.cpp translated QObject"
    "desktop/signing/documentsigner.cpp failure QObject"
)

die() {
    echo "translations: $*" >&2
    exit 2
}

qt_bins=$(qtpaths6 --query QT_INSTALL_BINS 2>/dev/null || true)
lupdate=${LUPDATE:-${qt_bins:-/usr/lib/qt6/bin}/lupdate}
lrelease=${LRELEASE:-${qt_bins:-/usr/lib/qt6/bin}/lrelease}
[ -x "$lupdate" ] || die "lupdate not found at $lupdate (Debian: qt6-l10n-tools)"
[ -x "$lrelease" ] || die "lrelease not found at $lrelease (Debian: qt6-l10n-tools)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources as lupdate reads them: a copy of the source folders with the helpers' calls
# rewritten.
copy_sources() {
    local folder
    mkdir -p "$work/src/desktop"
    cp desktop/main.cpp "$work/src/desktop/" 2>/dev/null
    for folder in "${source_folders[@]}"; do
        [ -d "desktop/$folder" ] && cp -r "desktop/$folder" "$work/src/desktop/"
    done
    local entry file name context header user
    for entry in "${helpers[@]}"; do
        read -r file name context <<<"$entry"
        [ -f "$file" ] || die "the translation helper's file $file is missing (update the table in $0)"
        header="${file%.cpp}.h"
        header="${header#desktop/}"
        while IFS= read -r user; do
            # name("…", …) becomes name(QT_TRANSLATE_NOOP("context", "…"), …); scope::name("…") too,
            # not a member's .name( or ->name(.
            perl -0pi -e "s/(?<![\\w.>:])((?:\\w+::)?${name}\\(\\s*)(\"(?:[^\"\\\\]|\\\\.)*\")/\\1QT_TRANSLATE_NOOP(\"${context}\", \\2)/g" \
                "$work/src/$user"
        done < <(grep -rlE --include='*.cpp' --include='*.h' "#include \"${header}\"" desktop \
                     --exclude-dir=tests --exclude-dir=fuzz --exclude-dir=bench; echo "$file")
    done
}

# A call of QCoreApplication::translate() whose text is not a literal belongs to a helper.
check_helpers() {
    local unknown=() file known entry
    while IFS= read -r file; do
        known=0
        for entry in "${helpers[@]}"; do
            [ "${entry%% *}" = "$file" ] && known=1
        done
        [ "$known" -eq 1 ] || unknown+=("$file")
    done < <(grep -rlP --include='*.cpp' --include='*.h' \
                 'translate\(\s*+"[^"]*"\s*+,\s*+(?!")' "$work/src/desktop" | sed "s|^$work/src/||")
    if [ ${#unknown[@]} -gt 0 ]; then
        echo "translations: QCoreApplication::translate() with a text that is not a literal in:" >&2
        printf '    %s\n' "${unknown[@]}" >&2
        echo "translations: add the helper to the table in $0, so that lupdate reads its texts" >&2
        return 1
    fi
}

# lupdate over the copy into the given catalogues. The catalogues carry no source locations, so
# that they change only when a text does.
run_lupdate() {
    "$lupdate" -silent -no-obsolete -locations none -disable-heuristic similartext \
        -extensions cpp,h -I "$work/src/desktop" "$work/src/desktop" -ts "$@" ||
        die "lupdate failed"
}

# The English catalogue translates every text to itself.
fill_english() {
    perl -0pi -e 's{<source>([^<]*)</source>((?:\s*<(\w*comment)>[^<]*</\3>)*\s*)<translation type="unfinished">[^<]*</translation>}{<source>$1</source>$2<translation>$1</translation>}g' "$1"
}

# Prints the entries of a catalogue as "context: source", one a line; with "unfinished", only
# the unfinished ones.
entries() {
    perl -0ne 'my $only = $ENV{ONLY_UNFINISHED};
        while (m{<name>([^<]*)</name>(.*?)</context>}gs) { my ($c, $b) = ($1, $2);
        while ($b =~ m{<source>([^<]*)</source>((?:(?!</message>).)*)</message>}gs) {
            my ($t, $m) = ($1, $2); $t =~ s/\n/\\n/g;
            print "    $c: $t\n" if !$only || $m =~ /type="unfinished"/ } }' "$1"
}
unfinished_entries() {
    ONLY_UNFINISHED=1 entries "$1"
}

# The gate: lupdate over copies of the catalogues, then lrelease's counts of each copy.
check() {
    local failed=0 language copy report unfinished untranslated
    check_helpers || failed=1
    mkdir -p "$work/ts"
    for language in "${languages[@]}"; do
        cp "$catalogues/languages_$language.ts" "$work/ts/"
    done
    run_lupdate "$work"/ts/languages_*.ts
    for language in "${languages[@]}"; do
        copy="$work/ts/languages_$language.ts"
        # A text of the catalogue that lupdate no longer finds: a text the sources dropped (run
        # update), or texts that lupdate cannot read any more (a helper renamed or moved).
        stale=$(comm -23 <(entries "$catalogues/languages_$language.ts" | sort) <(entries "$copy" | sort))
        if [ -n "$stale" ]; then
            echo "translations: $language: texts that lupdate no longer finds in the sources:" >&2
            echo "$stale" >&2
            failed=1
        fi
        report=$("$lrelease" "$copy" -qm "$work/languages_$language.qm" 2>&1) || die "lrelease failed: $report"
        unfinished=$(sed -n -E 's/.*Generated [0-9]+ translation\(s\) \([0-9]+ finished and ([0-9]+) unfinished\).*/\1/p' <<<"$report")
        [ -n "$unfinished" ] || die "lrelease's report has no count of unfinished entries: $report"
        untranslated=$(sed -n -E 's/.*Ignored ([0-9]+) untranslated source text\(s\).*/\1/p' <<<"$report")
        untranslated=${untranslated:-0}
        if [ "$unfinished" -ne 0 ] || [ "$untranslated" -ne 0 ]; then
            echo "translations: $language: $unfinished unfinished and $untranslated untranslated:" >&2
            unfinished_entries "$copy" >&2
            failed=1
        elif [ -z "$stale" ]; then
            echo "translations: $language: every text of the sources is translated"
        fi
    done
    if [ "$failed" -ne 0 ]; then
        echo "translations: run scripts/translations.sh update, translate what is unfinished in" \
            "$catalogues and commit the catalogues" >&2
        return 1
    fi
}

copy_sources
case "${1:-}" in
update)
    check_helpers || exit 1
    files=()
    for language in "${languages[@]}"; do
        files+=("$catalogues/languages_$language.ts")
    done
    run_lupdate "${files[@]}"
    fill_english "$catalogues/languages_en.ts"
    for language in "${languages[@]}"; do
        entries=$(unfinished_entries "$catalogues/languages_$language.ts")
        if [ -n "$entries" ]; then
            echo "translations: $language: unfinished:"
            echo "$entries"
        fi
    done
    ;;
check)
    check
    ;;
*)
    echo "usage: $0 update|check" >&2
    exit 2
    ;;
esac
