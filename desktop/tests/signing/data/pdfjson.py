"""The test scripts' way to make a document: its objects in qpdf's JSON form, written out by qpdf."""
import json
import os
import subprocess


def write_pdf(path, objects, root, info=None, ident="00112233445566778899aabbccddeeff", version="1.7",
              qpdf_options=()):
    """Writes PATH from {number: qpdf JSON object}; the trailer names the root, /Info when given and
    the identifier twice when given."""
    body = {"obj:%d 0 R" % k: v for k, v in objects.items()}
    trailer = {"/Root": "%d 0 R" % root, "/Size": max(objects) + 1}
    if ident:
        trailer["/ID"] = ["b:" + ident, "b:" + ident]
    if info:
        trailer["/Info"] = "%d 0 R" % info
    body["trailer"] = {"value": trailer}
    source = path + ".json"
    with open(source, "w") as f:
        json.dump({"qpdf": [{"jsonversion": 2, "pdfversion": version, "pushedinheritedpageresources": False,
                             "calledgetallpages": False, "maxobjectid": max(objects)}, body]}, f)
    subprocess.run(["qpdf", "--json-input", *qpdf_options, source, path], check=True)
    os.remove(source)
