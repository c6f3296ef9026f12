#!/usr/bin/env python3
"""Documents of many structures for the signing tests, made with qpdf, poppler's tools and by hand:

  makecorpus.py OUT [--large-mb N]

classic.pdf      two pages, classic cross-reference table, /Info and /ID (qpdf)
xrefstream.pdf   a cross-reference stream without object streams (written here)
objstreams.pdf   object streams and a cross-reference stream (qpdf)
linearized.pdf   linearized (qpdf)
updated.pdf      classic.pdf with two incremental updates of its own (written here)
formdirect.pdf   a form whose /Fields is a direct array of two text fields
formindirect.pdf an indirect form whose /Fields is an indirect array
dss.pdf          a document security store with indirect /Certs, /CRLs and /OCSPs arrays
presigned.pdf    formdirect.pdf signed by pdfsig with a key of its own (othersigner.pem trusts it)
pdf20.pdf        %PDF-2.0 header
united.pdf       pdfunite's join of classic.pdf and linearized.pdf (trailer /Size too small)
cairo.pdf        classic.pdf as pdftocairo writes it
large.pdf        about N MB (default 100) of uncompressed image pages
escapedkeys.pdf  catalog keys that print only with #xx escapes (/Vendor#20Data, /A#25B)
certified.pdf    certified by a signature whose DocMDP permission forbids any change (P 1)
certifiedform.pdf certified with form filling and signing allowed (P 2)
userpassword.pdf classic.pdf encrypted with a user password (qpdf)
headeroffset.pdf classic.pdf behind bytes that come before its "%PDF-" header
directinfo.pdf   a trailer whose /Info is a direct dictionary (written here)
huge.pdf         a sparse file of just over 1 GB: an unreferenced stream of zeros (written here)
"""
import base64
import os
import re
import subprocess
import sys
import tempfile

from pdfjson import write_pdf

out = os.path.abspath(sys.argv[1])
large_mb = int(sys.argv[sys.argv.index("--large-mb") + 1]) if "--large-mb" in sys.argv else 100
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def qpdf_json(name, objects, root, version="1.7", info=None):
    write_pdf(path(name), objects, root, info, version=version)


def text(line):
    return {"stream": {"dict": {}, "data": base64.b64encode(
        ("BT /F1 24 Tf 72 720 Td (%s) Tj ET" % line).encode()).decode()}}


def page(parent, contents, extra=None):
    value = {"/Type": "/Page", "/Parent": "%d 0 R" % parent, "/MediaBox": [0, 0, 612, 792],
             "/Contents": "%d 0 R" % contents, "/Resources": {"/Font": {"/F1": "9 0 R"}}}
    value.update(extra or {})
    return {"value": value}


FONT = {"value": {"/Type": "/Font", "/Subtype": "/Type1", "/BaseFont": "/Helvetica"}}


def two_pages(catalog_extra=None, first_page_extra=None):
    catalog = {"/Type": "/Catalog", "/Pages": "2 0 R"}
    catalog.update(catalog_extra or {})
    return {1: {"value": catalog}, 2: {"value": {"/Type": "/Pages", "/Kids": ["3 0 R", "5 0 R"], "/Count": 2}},
            3: page(2, 4, first_page_extra), 4: text("First page"), 5: page(2, 6), 6: text("Second page"),
            8: {"value": {"/Title": "u:Corpus document", "/Producer": "u:qpdf"}}, 9: FONT}


def text_field(name, value, y):
    return {"value": {"/Type": "/Annot", "/Subtype": "/Widget", "/FT": "/Tx", "/T": "u:" + name, "/V": "u:" + value,
                      "/Rect": [72, y, 300, y + 30], "/P": "3 0 R"}}


def hand_written(name, objects, root, xref_stream=False, size=None, trailer=b""):
    """A file written here: header, objects in number order, a cross-reference table or stream;
    `trailer` is added to the trailer dictionary."""
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(data)
        data += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    top = max(objects) + (1 if xref_stream else 0)
    if xref_stream:
        offsets[top] = len(data)
        rows = b"".join(b"\x01" + offsets[n].to_bytes(4, "big") + b"\x00\x00" if n in offsets
                        else b"\x00\x00\x00\x00\x00\xff\xff" for n in range(top + 1))
        data += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d >>\nstream\n"
                 % (top, top + 1, root, len(rows)) + rows + b"\nendstream\nendobj\n")
        data += b"startxref\n%d\n%%%%EOF\n" % offsets[top]
    else:
        start = len(data)
        data += b"xref\n0 %d\n0000000000 65535 f \n" % (top + 1)
        for n in range(1, top + 1):
            data += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
        data += b"trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (size or top + 1, root, trailer,
                                                                                  start)
    with open(path(name), "wb") as f:
        f.write(data)


def append_update(name, objects, prev_size):
    """Appends an incremental update that replaces or adds the given objects (6 is /Info)."""
    data = bytearray(open(path(name), "rb").read())
    at = data.rindex(b"startxref")
    previous = int(data[at + 9:].split()[0])
    trailer = data[data.rindex(b"trailer"):at]
    root = re.search(rb"/Root\s+\d+\s+\d+\s+R", trailer).group(0)
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(data)
        data += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    start = len(data)
    data += b"xref\n"
    for number in sorted(objects):
        data += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    size = max(prev_size, max(objects) + 1)
    data += b"trailer\n<< /Size %d %s /Info 6 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, previous,
                                                                                           start)
    open(path(name), "wb").write(data)
    return size


def presigned(source, name):
    """pdfsig signs the file with a self-made key (NSS database in a scratch folder)."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", scratch + "/key.pem",
                        "-out", path("othersigner.pem"), "-subj", "/CN=Other Tool Signer", "-days", "30",
                        "-addext", "keyUsage=critical,digitalSignature,nonRepudiation"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", scratch + "/key.pem", "-in",
                        path("othersigner.pem"), "-out", scratch + "/key.p12", "-passout", "pass:", "-name",
                        "other"], check=True)
        db = "sql:" + scratch
        subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True)
        subprocess.run(["pk12util", "-i", scratch + "/key.p12", "-d", db, "-W", ""], check=True,
                       capture_output=True)
        subprocess.run(["pdfsig", "-add-signature", "-nssdir", db, "-nick", "other", source, path(name)],
                       check=True, capture_output=True)


def certified(documents):
    """Certification signatures (adbe.pkcs7.detached, made by openssl cms with a self-made key whose
    certificate is kept as certifier.pem), one a document, whose DocMDP transform allows the
    permission given for the document's name."""
    with tempfile.TemporaryDirectory() as scratch:
        key = os.path.join(scratch, "certifier.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        path("certifier.pem"), "-subj", "/CN=Certifier", "-days", "30", "-addext",
                        "keyUsage=critical,digitalSignature,nonRepudiation"], check=True, capture_output=True)
        for name, permission in documents.items():
            certify(name, permission, key, os.path.join(scratch, "signed"))


def certify(name, permission, key, scratch_file):
    contents = 16384
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> "
                  b"/Perms << /DocMDP 7 0 R >> >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  b"/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>",
               4: hand[4], 5: hand[5],
               6: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Certification) /F 132 /Rect [0 0 0 0] "
                  b"/P 3 0 R /V 7 0 R >>",
               7: b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [" +
                  b" " * 40 + b"] /Contents <" + b"0" * contents + b"> /M (D:20260101000000Z) "
                  b"/Reference [ << /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                  b"<< /Type /TransformParams /P %d /V /1.2 >> >> ] >>" % permission}
    hand_written(name, objects, 1)
    data = bytearray(open(path(name), "rb").read())
    at = data.index(b"/Contents <") + len(b"/Contents <")
    ranges = [0, at - 1, at + contents + 1, len(data) - (at + contents + 1)]
    text = b" ".join(b"%d" % n for n in ranges)
    byte_range = data.index(b"/ByteRange [") + len(b"/ByteRange [")
    data[byte_range:byte_range + len(text)] = text
    with open(scratch_file, "wb") as f:
        f.write(data[:ranges[1]] + data[ranges[2]:])
    signature = subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-outform",
                                "DER", "-signer", path("certifier.pem"), "-inkey", key, "-in", scratch_file],
                               check=True, capture_output=True).stdout
    hexed = signature.hex().encode()
    data[at:at + len(hexed)] = hexed
    open(path(name), "wb").write(data)


def huge(name, size):
    """Just over `size` bytes, almost all of them a hole in the file: an unreferenced stream."""
    hand_written(name, {1: hand[1], 2: hand[2], 3: hand[3], 4: hand[4], 5: hand[5],
                        6: b"<< /Length %d >>\nstream\n" % size + b"\nendstream"}, 1)
    data = open(path(name), "rb").read()
    at = data.index(b"stream\n", data.index(b"6 0 obj")) + len(b"stream\n")
    shift = size
    # Every offset behind the stream moves by its length.
    head, tail = data[:at], data[at:]
    start = int(tail[tail.rindex(b"startxref") + 9:].split()[0])
    lines = tail.split(b"\n")
    fixed = []
    for line in lines:
        if re.fullmatch(rb"\d{10} 00000 n ", line) and int(line[:10]) >= at:
            line = b"%010d 00000 n " % (int(line[:10]) + shift)
        fixed.append(line)
    tail = b"\n".join(fixed)
    tail = tail[:tail.rindex(b"startxref")] + b"startxref\n%d\n%%%%EOF\n" % (start + shift)
    with open(path(name), "wb") as f:
        f.write(head)
        f.seek(at + shift)
        f.write(tail)


def large(name, megabytes):
    """Pages of uncompressed 1024x1024 grey images of random bytes: about one MB a page."""
    side = 1024
    objects = {1: {"value": {"/Type": "/Catalog", "/Pages": "2 0 R"}}}
    kids = []
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        content = os.path.join(scratch, "content")
        with open(content, "wb") as f:
            f.write(b"q 612 0 0 612 0 90 cm /Im0 Do Q")
        for number in range(megabytes):
            image = os.path.join(scratch, "image%d" % number)
            with open(image, "wb") as f:
                f.write(os.urandom(side * side))
            base = 3 + 3 * number
            objects[base] = {"stream": {"dict": {"/Type": "/XObject", "/Subtype": "/Image", "/Width": side,
                                                 "/Height": side, "/ColorSpace": "/DeviceGray",
                                                 "/BitsPerComponent": 8}, "datafile": image}}
            objects[base + 1] = {"stream": {"dict": {}, "datafile": content}}
            objects[base + 2] = {"value": {"/Type": "/Page", "/Parent": "2 0 R", "/MediaBox": [0, 0, 612, 792],
                                           "/Contents": "%d 0 R" % (base + 1),
                                           "/Resources": {"/XObject": {"/Im0": "%d 0 R" % base}}}}
            kids.append("%d 0 R" % (base + 2))
        objects[2] = {"value": {"/Type": "/Pages", "/Kids": kids, "/Count": len(kids)}}
        write_pdf(path(name), objects, 1, ident=None, qpdf_options=["--compress-streams=n"])


qpdf_json("classic.pdf", two_pages(), 1, info=8)

# Catalog, pages, contents and font by hand, found through a cross-reference stream.
hand = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >> >>",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
stream = b"BT /F1 24 Tf 72 720 Td (Stream xref) Tj ET"
hand[4] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
hand_written("xrefstream.pdf", hand, 1, xref_stream=True)

subprocess.run(["qpdf", "--object-streams=generate", path("classic.pdf"), path("objstreams.pdf")], check=True)
subprocess.run(["qpdf", "--linearize", path("classic.pdf"), path("linearized.pdf")], check=True)

hand_written("updated.pdf", hand, 1)
size = append_update("updated.pdf", {6: b"<< /Title (First update) >>"}, 6)
append_update("updated.pdf", {6: b"<< /Title (Second update) >>", 4: hand[4].replace(b"Stream xref", b"Updated!!!!")},
              size)

fields = {"/Fields": ["10 0 R", "11 0 R"], "/DA": "u:/Helv 0 Tf 0 g", "/DR": {"/Font": {"/Helv": "9 0 R"}}}
form = two_pages({"/AcroForm": fields}, {"/Annots": ["10 0 R", "11 0 R"]})
form.update({10: text_field("Name", "Anna", 600), 11: text_field("City", "Turku", 550)})
qpdf_json("formdirect.pdf", form, 1)

form = two_pages({"/AcroForm": "12 0 R"}, {"/Annots": ["10 0 R", "11 0 R"]})
form.update({10: text_field("Name", "Anna", 600), 11: text_field("City", "Turku", 550),
             12: {"value": {"/Fields": "13 0 R", "/NeedAppearances": True}}, 13: {"value": ["10 0 R", "11 0 R"]}})
qpdf_json("formindirect.pdf", form, 1)

store = two_pages({"/DSS": "12 0 R"})
blob = {"stream": {"dict": {}, "data": base64.b64encode(b"earlier validation data").decode()}}
store.update({12: {"value": {"/Certs": "13 0 R", "/CRLs": "14 0 R", "/OCSPs": "15 0 R"}},
              13: {"value": ["16 0 R"]}, 14: {"value": ["17 0 R"]}, 15: {"value": ["18 0 R"]},
              16: blob, 17: blob, 18: blob})
qpdf_json("dss.pdf", store, 1)

presigned(path("formdirect.pdf"), "presigned.pdf")
qpdf_json("pdf20.pdf", two_pages(), 1, version="2.0")
subprocess.run(["pdfunite", path("classic.pdf"), path("linearized.pdf"), path("united.pdf")], check=True)
subprocess.run(["pdftocairo", "-pdf", path("classic.pdf"), path("cairo.pdf")], check=True)
large("large.pdf", large_mb)

# Keys that print only with #xx escapes; the second holds a "%".
escaped = dict(hand)
escaped[1] = b"<< /Type /Catalog /Pages 2 0 R /Vendor#20Data (kept) /A#25B 5 >>"
hand_written("escapedkeys.pdf", escaped, 1)
certified({"certified.pdf": 1, "certifiedform.pdf": 2})
subprocess.run(["qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", path("classic.pdf"),
                path("userpassword.pdf")], check=True)
with open(path("headeroffset.pdf"), "wb") as f:
    f.write(b"Mail archive header: 2026-01-01\n" + open(path("classic.pdf"), "rb").read())
hand_written("directinfo.pdf", hand, 1, trailer=b" /Info << /Title (Direct information) /Producer (hand) >>")
huge("huge.pdf", 1 << 30)
