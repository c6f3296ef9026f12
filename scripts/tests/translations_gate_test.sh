#!/usr/bin/env bash
# The translation gate on a copy of the tree: it passes on the tree as it is, and fails, naming
# the text, when a source gains a text that a catalogue does not translate (a tr() text, a text of
# the card operations' helper), when a catalogue keeps a text that no source translates, and on a
# helper of a kind the gate does not know. "update" then adds
# the new text: the English catalogue takes it as it is, Finnish and Swedish leave it unfinished.
set -euo pipefail
tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/desktop"
cp "$tree/scripts/translations.sh" "$work/scripts/"
for entry in "$tree"/desktop/*; do
    case $(basename "$entry") in tests | fuzz | bench) continue ;; esac
    cp -r "$entry" "$work/desktop/"
done
gate=$work/scripts/translations.sh

expect_failure() { # WHAT PATTERN: the check fails and its report matches the pattern
    local out
    if out=$("$gate" check 2>&1); then
        echo "the check passed with $1"
        exit 1
    fi
    grep -q -- "$2" <<<"$out" || {
        echo "the check's report on $1 does not name it ($2):"
        echo "$out"
        exit 1
    }
}

"$gate" check >/dev/null || { echo "the check fails on the tree as it is"; "$gate" check; exit 1; }

# A new text of a window.
cp "$work/desktop/dialogs/aboutdialog.cpp" "$work/about.orig"
sed -i 's|closeButton_->setText(tr("Close"));|&\n    closeButton_->setToolTip(tr("A text nobody translated"));|' \
    "$work/desktop/dialogs/aboutdialog.cpp"
grep -q 'A text nobody translated' "$work/desktop/dialogs/aboutdialog.cpp"
expect_failure "a new tr() text" "AboutDialog: A text nobody translated"
"$gate" update >/dev/null
grep -q '<translation>A text nobody translated</translation>' "$work/desktop/resources/languages/languages_en.ts"
for language in fi sv; do
    grep -A1 '<source>A text nobody translated</source>' \
        "$work/desktop/resources/languages/languages_$language.ts" | grep -q 'type="unfinished"'
done
expect_failure "an unfinished Finnish entry" "fi: .* unfinished"
cp "$work/about.orig" "$work/desktop/dialogs/aboutdialog.cpp"
"$gate" update >/dev/null
"$gate" check >/dev/null || { echo "the check fails after the text was removed again"; exit 1; }

# A text that the sources no longer translate (here: no longer wrapped) stays in the catalogues
# until update drops it; the check names it, so that texts lupdate stops reading do not go unseen.
sed -i 's|closeButton_->setText(tr("Close"));|closeButton_->setText(QStringLiteral("Close"));|' \
    "$work/desktop/dialogs/aboutdialog.cpp"
expect_failure "a text no source translates" "AboutDialog: Close"
cp "$work/about.orig" "$work/desktop/dialogs/aboutdialog.cpp"

# A new text of the card operations, written through their helper.
sed -i 's|return text("Card expires on %1.")|return text("A card text nobody translated %1.")|' \
    "$work/desktop/Card/cardoperationtexts.cpp"
grep -q 'A card text nobody translated' "$work/desktop/Card/cardoperationtexts.cpp"
expect_failure "a new text of the card helper" "CardAPDU: A card text nobody translated"

# A helper that the gate does not know.
printf '%s\n' '#include <QCoreApplication>' \
    'QString ownHelper(const char* text) { return QCoreApplication::translate("X", text); }' \
    >"$work/desktop/dialogs/ownhelper.cpp"
expect_failure "an unknown helper" "desktop/dialogs/ownhelper.cpp"
echo "translation gate: passes on the tree, catches new texts and unknown helpers"
