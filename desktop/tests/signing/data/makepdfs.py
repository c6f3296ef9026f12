#!/usr/bin/env python3
"""Test documents for the document signer, written by qpdf from its JSON form:
plain.pdf (one page, /Info and /ID), objstreams.pdf (object streams and a cross-reference
stream), nested.pdf (the first page three /Pages levels down, behind an empty /Pages node),
acroform.pdf (a form with a text field, /DA, /DR and /SigFlags, and a document security store),
indirectform.pdf (the same with /Fields and the store's arrays as indirect objects),
encrypted.pdf (owner password only), damaged.pdf (a wrong startxref offset), badxref.pdf
(no number behind the last startxref), badoffset.pdf (a wrong cross-reference entry) and united.pdf
(pdfunite's join of plain.pdf and nested.pdf, whose trailer /Size is too small)."""
import base64
import os
import subprocess
import sys

from pdfjson import write_pdf

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, objs, root, info=None):
    write_pdf(os.path.join(out, name), objs, root, info, ident="0123456789abcdef0123456789abcdef")


def page(parent, contents):
    return {"value": {"/Type": "/Page", "/Parent": "%d 0 R" % parent, "/MediaBox": [0, 0, 612, 792],
                      "/Contents": "%d 0 R" % contents, "/Resources": {"/Font": {"/F1": "9 0 R"}}}}


def text(line):
    return {"stream": {"dict": {}, "data": base64.b64encode(
        ("BT /F1 24 Tf 72 720 Td (%s) Tj ET" % line).encode()).decode()}}


font = {"value": {"/Type": "/Font", "/Subtype": "/Type1", "/BaseFont": "/Helvetica"}}
info = {"value": {"/Title": "u:Test document", "/Producer": "u:qpdf"}}

plain = {1: {"value": {"/Type": "/Catalog", "/Pages": "2 0 R", "/Lang": "u:fi-FI"}},
         2: {"value": {"/Type": "/Pages", "/Kids": ["3 0 R"], "/Count": 1}},
         3: page(2, 4), 4: text("Hello"), 8: info, 9: font}
write("plain.pdf", plain, 1, 8)
subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=y",
                os.path.join(out, "plain.pdf"), os.path.join(out, "objstreams.pdf")], check=True)

nested = {1: {"value": {"/Type": "/Catalog", "/Pages": "2 0 R"}},
          2: {"value": {"/Type": "/Pages", "/Kids": ["10 0 R", "3 0 R", "6 0 R"], "/Count": 2}},
          10: {"value": {"/Type": "/Pages", "/Parent": "2 0 R", "/Kids": [], "/Count": 0}},
          3: {"value": {"/Type": "/Pages", "/Parent": "2 0 R", "/Kids": ["11 0 R"], "/Count": 1}},
          11: {"value": {"/Type": "/Pages", "/Parent": "3 0 R", "/Kids": ["5 0 R"], "/Count": 1}},
          5: page(11, 4), 4: text("Nested first"), 6: page(2, 7), 7: text("Second"), 9: font}
write("nested.pdf", nested, 1)

form = {1: {"value": {"/Type": "/Catalog", "/Pages": "2 0 R", "/AcroForm": "12 0 R", "/DSS": "14 0 R"}},
        2: {"value": {"/Type": "/Pages", "/Kids": ["3 0 R"], "/Count": 1}},
        3: {"value": {"/Type": "/Page", "/Parent": "2 0 R", "/MediaBox": [0, 0, 612, 792], "/Contents": "4 0 R",
                      "/Annots": ["13 0 R"], "/Resources": {"/Font": {"/F1": "9 0 R"}}}},
        4: text("Form"), 9: font,
        12: {"value": {"/Fields": ["13 0 R"], "/DA": "u:/Helv 0 Tf 0 g", "/DR": {"/Font": {"/Helv": "9 0 R"}},
                       "/SigFlags": 1}},
        13: {"value": {"/Type": "/Annot", "/Subtype": "/Widget", "/FT": "/Tx", "/T": "u:Name", "/V": "u:Value",
                       "/Rect": [72, 600, 300, 630], "/P": "3 0 R"}},
        14: {"value": {"/Certs": ["15 0 R"]}},
        15: {"stream": {"dict": {}, "data": base64.b64encode(b"not a certificate").decode()}}}
write("acroform.pdf", form, 1)

# The same form with /Fields and the store's /Certs and /CRLs as indirect arrays.
indirect = dict(form)
indirect[12] = {"value": dict(form[12]["value"], **{"/Fields": "16 0 R"})}
indirect[14] = {"value": {"/Certs": "17 0 R", "/CRLs": "18 0 R"}}
indirect[16] = {"value": ["13 0 R"]}
indirect[17] = {"value": ["15 0 R"]}
indirect[18] = {"value": ["15 0 R"]}
write("indirectform.pdf", indirect, 1)

subprocess.run(["qpdf", "--encrypt", "", "owner-secret", "256", "--", os.path.join(out, "plain.pdf"),
                os.path.join(out, "encrypted.pdf")], check=True)

data = open(os.path.join(out, "plain.pdf"), "rb").read()
at = data.rindex(b"startxref")
tail = data[at:].split(b"\n")
damaged = data[:at] + b"startxref\n" + str(int(tail[1]) - 7).encode() + b"\n%%EOF\n"
open(os.path.join(out, "damaged.pdf"), "wb").write(damaged)
open(os.path.join(out, "badxref.pdf"), "wb").write(data[:at] + b"startxref\nnone\n%%EOF\n")
# The last cross-reference entry off by a byte: qpdf finds no object there and would rebuild the
# table.
entry = data.rindex(b" 00000 n") - 10
moved = b"%010d" % (int(data[entry:entry + 10]) + 1)
open(os.path.join(out, "badoffset.pdf"), "wb").write(data[:entry] + moved + data[entry + 10:])

# pdfunite's trailer /Size counts its objects, not one more than the highest number: qpdf warns and
# reads the document whole.
subprocess.run(["pdfunite", os.path.join(out, "plain.pdf"), os.path.join(out, "nested.pdf"),
                os.path.join(out, "united.pdf")], check=True)
