#!/usr/bin/env python3
"""Generates HResultNameRows.inc, the (code, name) rows of the HRESULT name table.

The rows are facts extracted from three re-implementations of winerror.h that Debian packages,
read as one union in this order: mingw-w64-common (/usr/share/mingw-w64/include/winerror.h), Wine's
headers (libwine-dev: /usr/include/wine/wine/windows/winerror.h), and the winapi crate's constant
list (librust-winapi-dev: /usr/share/cargo/registry/winapi-0.3.9/src/shared/winerror.rs). Where
two sources name one code, the earlier source's name is the row; where two sources give one name
different codes, the earlier source's code is the name's and the other code gets no row from it
(Wine's header gives CRYPT_I_NEW_PROTECTION_REQUIRED and thirteen CO_E_ names codes that other
constants of the SDK hold). A few rows that the table must
hold and that no source defines are listed in REQUIRED_ROWS with their codes; nothing else is
added by hand.

Usage: generate_hresult_names.py [--mingw FILE] [--wine FILE] [--winapi FILE] [--output FILE]
The packages are needed only to regenerate the committed table, never to build or test. Without
them installed, `apt-get download PACKAGE && dpkg-deb -x PACKAGE_*.deb x` gives the files under x/.

The rows come in three runs, filled into the map in this order (first row of a code wins):
  1. HRESULT-form codes (0x00010000 and above): E_UNEXPECTED, the nine common E_ names with their
     current values, the same nine with their 16-bit era values 0x80000001..9, E_PENDING, then the
     headers' other HRESULT codes in header order, IORING_E_COMPLETION_QUEUE_TOO_FULL last.
     Wrapped Win32 codes (facility 7) only for the four E_ names and WININET_E_.
  2. Win32 error codes below 0x10000 whose names contain ERROR, ascending, one name per code.
  3. SEVERITY_ERROR (1), then SCARD_S_SUCCESS (0).
Left out everywhere: other names for 0 and 1, names ending in _FIRST or _LAST, values that are not
error codes (FACILITY_* numbers, SEVERITY_* bits, ERROR_SEVERITY_* and other masks), aliases
defined by another constant's name, E_NOT_SET, and anything that is not an upper-case identifier
of 6 to 78 characters.
"""

import argparse
import re
import sys

COMMON_NAMES = ["E_NOTIMPL", "E_OUTOFMEMORY", "E_INVALIDARG", "E_NOINTERFACE", "E_POINTER", "E_HANDLE",
                "E_ABORT", "E_FAIL", "E_ACCESSDENIED"]
COMMON_CURRENT = {"E_NOTIMPL": 0x80004001, "E_OUTOFMEMORY": 0x8007000E, "E_INVALIDARG": 0x80070057,
                  "E_NOINTERFACE": 0x80004002, "E_POINTER": 0x80004003, "E_HANDLE": 0x80070006,
                  "E_ABORT": 0x80004004, "E_FAIL": 0x80004005, "E_ACCESSDENIED": 0x80070005}
LAST_RUN1 = ("IORING_E_COMPLETION_QUEUE_TOO_FULL", 0x80460008)
LAST_RUN2_CODE = 15864

# Rows the table must hold, with the codes its requirements give them; used only where neither
# header defines the code.
REQUIRED_ROWS = [(name, 0x80000001 + i) for i, name in enumerate(COMMON_NAMES)] + [
    ("E_PENDING", 0x8000000A),
    ("SEC_I_CONTINUE_NEEDED", 0x00090312),
    ("NTE_BAD_UID", 0x80090001),
    ("NTE_BAD_KEYSET", 0x80090016),
    ("NTE_NOT_ACTIVE_CONSOLE", 0x80090038),
    ("SCARD_F_INTERNAL_ERROR", 0x80100001),
    ("SCARD_E_INVALID_HANDLE", 0x80100003),
    ("SCARD_E_INVALID_PARAMETER", 0x80100004),
    ("SCARD_E_NO_SMARTCARD", 0x8010000C),
    ("SCARD_E_UNKNOWN_CARD", 0x8010000D),
    ("SCARD_E_UNEXPECTED", 0x8010001F),
    ("SCARD_E_UNSUPPORTED_FEATURE", 0x80100022),
    ("SCARD_E_FILE_NOT_FOUND", 0x80100024),
    ("SCARD_E_NO_KEY_CONTAINER", 0x80100030),
    ("SCARD_E_READ_ONLY_CARD", 0x80100034),
    ("SCARD_W_UNSUPPORTED_CARD", 0x80100065),
    ("SCARD_W_REMOVED_CARD", 0x80100069),
    ("SCARD_W_WRONG_CHV", 0x8010006B),
    ("SCARD_W_CHV_BLOCKED", 0x8010006C),
    ("SCARD_W_CACHE_ITEM_TOO_BIG", 0x80100072),
    ("ERROR_CLIP_LICENSE_DEVICE_ID_MISMATCH", 0xC0EA000A),
    LAST_RUN1,
    ("ERROR_INVALID_FUNCTION", 1),
    ("ERROR_FILE_NOT_FOUND", 2),
    ("ERROR_ACCESS_DENIED", 5),
    ("ERROR_INVALID_PARAMETER", 87),
    ("ERROR_REVISION_MISMATCH", 1306),
    ("RPC_S_PROTOCOL_ERROR", 1728),
    ("DNS_ERROR_RESPONSE_CODES_BASE", 9000),
    ("WSA_QOS_TRAFFIC_CTRL_ERROR", 11014),
    ("WSA_QOS_GENERIC_ERROR", 11015),
    ("WSA_IPSEC_NAME_POLICY_ERROR", 11033),
    ("STORE_ERROR_LICENSE_REVOKED", 15864),
]

NAME_RE = re.compile(r"^[A-Z][A-Z0-9_]{5,77}$")
DEFINE_RE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s+(.*?)\s*(?:/[/*].*)?$")
WRAPPERS = ("_HRESULT_TYPEDEF_", "__MSABI_LONG", "_NDIS_ERROR_TYPEDEF_", "(HRESULT)", "(LONG)", "(DWORD)")
LITERAL_RE = re.compile(r"^(0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*$")
WSA_RE = re.compile(r"^\(\s*WSABASEERR\s*\+\s*([0-9]+)\s*\)$")


def parse_value(expr):
    """The code of a define whose value is a literal (possibly wrapped), else None."""
    text = expr.strip()
    m = WSA_RE.match(text)
    if m:
        return 10000 + int(m.group(1))
    changed = True
    while changed:
        changed = False
        text = text.strip()
        for w in WRAPPERS:
            if text.startswith(w):
                text = text[len(w):].strip()
                changed = True
        if text.startswith("(") and text.endswith(")"):
            text = text[1:-1]
            changed = True
    m = LITERAL_RE.match(text.strip())
    if not m:
        return None
    value = int(m.group(1), 0)
    return value if 0 <= value <= 0xFFFFFFFF else None


def read_header(path):
    rows = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = DEFINE_RE.match(line)
            if not m:
                continue
            value = parse_value(m.group(2))
            if value is not None:
                rows.append((m.group(1), value))
    return rows


RUST_CONST_RE = re.compile(r"pub\s+const\s+([A-Za-z_][A-Za-z0-9_]*)\s*:\s*[A-Za-z_][A-Za-z0-9_]*\s*=\s*([^;]+);")
RUST_LITERAL_RE = re.compile(r"^(0[xX][0-9A-Fa-f_]+|[0-9_]+)$")


def read_rust_constants(path):
    """(name, code) of every `pub const NAME: TYPE = LITERAL;` (one constant may span lines);
    constants defined by another constant's name are aliases and are skipped, as in the headers."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = []
    for m in RUST_CONST_RE.finditer(text):
        literal = m.group(2).strip()
        if not RUST_LITERAL_RE.match(literal):
            continue
        value = int(literal.replace("_", ""), 0)
        if 0 <= value <= 0xFFFFFFFF:
            rows.append((m.group(1), value))
    return rows


# Constants of the sources that are masks or bases rather than codes.
NOT_CODES = {"DNS_ERROR_MASK"}


def excluded(name):
    return (not NAME_RE.match(name) or name.endswith("_FIRST") or name.endswith("_LAST")
            or name.startswith("ERROR_SEVERITY_") or name.startswith("FACILITY_") or name == "E_NOT_SET"
            or name == "SEVERITY_ERROR" or name == "SEVERITY_SUCCESS" or name in NOT_CODES)


def run1_allowed(name, code):
    if code < 0x10000:
        return False
    if (code >> 16) & 0x1FFF == 7 and code & 0x80000000:  # Win32 code wrapped as HRESULT
        return COMMON_CURRENT.get(name) == code or name.startswith("WININET_E_")
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mingw", default="/usr/share/mingw-w64/include/winerror.h")
    parser.add_argument("--wine", default="/usr/include/wine/wine/windows/winerror.h")
    parser.add_argument("--winapi", default="/usr/share/cargo/registry/winapi-0.3.9/src/shared/winerror.rs")
    parser.add_argument("--output", default="HResultNameRows.inc")
    args = parser.parse_args()

    facts = []  # (name, code, source) in source order: mingw-w64, Wine, winapi
    for path, source in ((args.mingw, "mingw-w64"), (args.wine, "wine")):
        for name, code in read_header(path):
            facts.append((name, code, source))
    for name, code in read_rust_constants(args.winapi):
        facts.append((name, code, "winapi"))

    header_codes = {code for _, code, _ in facts}
    supplemented = [(n, c) for n, c in REQUIRED_ROWS if c not in header_codes]
    candidates = facts + [(n, c, "required") for n, c in supplemented]

    # A name goes only with the code of the first source that defines it.
    code_of_name = {}
    for name, code, _ in candidates:
        code_of_name.setdefault(name, code)

    def own_code(name, code):
        return code_of_name[name] == code

    # Run 1.
    run1 = [("E_UNEXPECTED", 0x8000FFFF)]
    run1 += [(n, COMMON_CURRENT[n]) for n in COMMON_NAMES]
    run1 += [(n, 0x80000001 + i) for i, n in enumerate(COMMON_NAMES)]
    run1.append(("E_PENDING", 0x8000000A))
    seen = {c for _, c in run1} | {LAST_RUN1[1]}
    for name, code, _ in candidates:
        if excluded(name) or code in seen or not run1_allowed(name, code) or not own_code(name, code):
            continue
        seen.add(code)
        run1.append((name, code))
    run1.append(LAST_RUN1)

    # Run 2.
    run2_by_code = {}
    for name, code, _ in candidates:
        if (excluded(name) or not (1 <= code <= LAST_RUN2_CODE) or "ERROR" not in name
                or not own_code(name, code)):
            continue
        run2_by_code.setdefault(code, name)
    run2 = [(run2_by_code[c], c) for c in sorted(run2_by_code)]

    run3 = [("SEVERITY_ERROR", 1), ("SCARD_S_SUCCESS", 0)]
    rows = run1 + run2 + run3

    with open(args.output, "w") as out:
        out.write("// Generated by generate_hresult_names.py from the winerror.h of mingw-w64-common, Wine's\n")
        out.write("// headers and the winapi crate's winerror.rs; do not edit. Runs: HRESULT-form codes, Win32\n")
        out.write("// error codes, two closing rows.\n")
        for name, code in rows:
            out.write(f"{{0x{code:08X}u, \"{name}\"}},\n")

    distinct = len({c for _, c in rows})
    scard = sum(1 for n, c in rows if n.startswith("SCARD_"))
    nte = sum(1 for n, c in rows if n.startswith("NTE_"))
    fac7 = sum(1 for n, c in rows if c & 0x80000000 and (c >> 16) & 0x1FFF == 7)
    err = sum(1 for n, c in run2 if n.startswith("ERROR_"))
    print(f"run 1: {len(run1)} rows (stated 3435)", file=sys.stderr)
    print(f"run 2: {len(run2)} rows (stated 2944): {err} ERROR_ names, {len(run2) - err} others", file=sys.stderr)
    print(f"all: {len(rows)} rows (stated 6381), {distinct} distinct codes (stated 6380)", file=sys.stderr)
    print(f"SCARD_ {scard} (stated 67), NTE_ {nte} (stated 56), facility 7 {fac7} (stated 82)", file=sys.stderr)
    print("rows from the required list: " + ", ".join(f"{n} 0x{c:X}" for n, c in supplemented), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
