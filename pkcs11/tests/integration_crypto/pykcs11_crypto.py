"""Cryptographic functions through python3-pykcs11 on card 0 (slot 0, authentication key):
multi-part signing equal to single-part, the retry after CKR_BUFFER_TOO_SMALL without a second
card signature, encryption that the card decrypts, and key-pair generation refused to the user."""
import subprocess
import sys

import PyKCS11
from PyKCS11 import LowLevel

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
card_env = sys.argv[2]


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def signatures_in_log():
    log = subprocess.run([card_env, "log", "0"], capture_output=True, text=True, check=True).stdout
    return log.count("PSO COMPUTE DIGITAL SIGNATURE")


lib.getSlotList()
session = lib.openSession(0, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
session.login("1234")
key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA)])[0]
public = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA)])[0]
mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None)

single = bytes(session.sign(key, b"abc", mechanism))
# Multi-part through the low-level interface.
low = session.lib
handle = session.session
m = LowLevel.CK_MECHANISM()
m.mechanism = PyKCS11.CKM_SHA256_RSA_PKCS
if low.C_SignInit(handle, m, key) != PyKCS11.CKR_OK:
    fail("C_SignInit")
for part in (b"ab", b"c"):
    buffer = PyKCS11.ckbytelist(part)
    if low.C_SignUpdate(handle, buffer) != PyKCS11.CKR_OK:
        fail("C_SignUpdate")
out = PyKCS11.ckbytelist()
# An empty buffer asks for the length first.
if low.C_SignFinal(handle, out) != PyKCS11.CKR_OK or len(out) != 256:
    fail("C_SignFinal length query")
if low.C_SignFinal(handle, out) != PyKCS11.CKR_OK:
    fail("C_SignFinal")
if bytes(out) != single:
    fail("multi-part signature differs from single-part")
print("ok: multi-part equals single-part")

# A buffer one byte short, then the retry: one card signature for both calls.
subprocess.run([card_env, "reset-log", "0"], check=True)
if low.C_SignInit(handle, m, key) != PyKCS11.CKR_OK:
    fail("C_SignInit")
data = PyKCS11.ckbytelist(b"retry")
short = PyKCS11.ckbytelist([0] * 255)
rv = low.C_Sign(handle, data, short)
if rv != PyKCS11.CKR_BUFFER_TOO_SMALL:
    fail(f"short buffer: {PyKCS11.CKR.get(rv, rv)}")
full = PyKCS11.ckbytelist([0] * 256)
if low.C_Sign(handle, data, full) != PyKCS11.CKR_OK:
    fail("retry")
if signatures_in_log() != 1:
    fail("a second card signature for the retry")
print("ok: retry after CKR_BUFFER_TOO_SMALL without a second card signature")

# Encryption in the module, decryption on the card.
for mech in (PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS, None), PyKCS11.RSAOAEPMechanism(PyKCS11.CKM_SHA_1, PyKCS11.CKG_MGF1_SHA1)):
    cryptogram = session.encrypt(public, b"plain text", mech)
    if len(cryptogram) != 256:
        fail("cryptogram length")
    if bytes(session.decrypt(key, cryptogram, mech)) != b"plain text":
        fail("decryption of the module's cryptogram")
print("ok: encryption decrypted by the card")

# Key-pair generation is for the security officer only.
template = [(PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE)]
try:
    session.generateKeyPair(template, [(PyKCS11.CKA_SIGN, PyKCS11.CK_TRUE)],
                            PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN, None))
    fail("generation as user")
except PyKCS11.PyKCS11Error as error:
    if error.value != PyKCS11.CKR_USER_NOT_LOGGED_IN:
        fail(f"generation as user: {error}")
print("ok: key-pair generation refused to the user")
session.logout()
session.closeSession()
print("all pykcs11 checks passed")
