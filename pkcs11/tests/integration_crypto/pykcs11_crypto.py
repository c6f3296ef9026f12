"""Cryptographic functions through python3-pykcs11 on card 0 (slot 0, authentication key):
multi-part signing equal to single-part, the retry after CKR_BUFFER_TOO_SMALL without a second
card signature, encryption that the card and openssl (with the card's key file) decrypt, and key-pair generation: refused to the user,
done on the card for the security officer (PUK 12345678) without objects for the new keys."""
import os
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


def card_log():
    return subprocess.run([card_env, "log", "0"], capture_output=True, text=True, check=True).stdout


def signatures_in_log():
    return card_log().count("PSO COMPUTE DIGITAL SIGNATURE")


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

# Encryption in the module, decryption on the card and with openssl and the card's key file from
# the simulator's test PKI.
key_file = os.path.join(os.environ["CARDSIM_DIR"], "pki", "card0", "auth.key")
paddings = [(PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS, None), ["-pkeyopt", "rsa_padding_mode:pkcs1"]),
            (PyKCS11.RSAOAEPMechanism(PyKCS11.CKM_SHA_1, PyKCS11.CKG_MGF1_SHA1),
             ["-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt", "rsa_mgf1_md:sha1"])]
for mech, openssl_options in paddings:
    cryptogram = bytes(session.encrypt(public, b"plain text", mech))
    if len(cryptogram) != 256:
        fail("cryptogram length")
    if bytes(session.decrypt(key, cryptogram, mech)) != b"plain text":
        fail("decryption of the module's cryptogram")
    opened = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key_file] + openssl_options,
                            input=cryptogram, capture_output=True)
    if opened.returncode != 0 or opened.stdout != b"plain text":
        fail(f"openssl decryption of the module's cryptogram: {opened.stderr!r}")
print("ok: encryption decrypted by the card and by openssl with the card's key")

# Key-pair generation is for the security officer only.
public_template = [(PyKCS11.CKA_TOKEN, PyKCS11.CK_TRUE), (PyKCS11.CKA_MODULUS_BITS, 3072)]
private_template = [(PyKCS11.CKA_SIGN, PyKCS11.CK_TRUE)]
subprocess.run([card_env, "reset-log", "0"], check=True)
try:
    session.generateKeyPair(public_template, private_template,
                            PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN, None))
    fail("generation as user")
except PyKCS11.PyKCS11Error as error:
    if error.value != PyKCS11.CKR_USER_NOT_LOGGED_IN:
        fail(f"generation as user: {error}")
if "GENERATE KEY PAIR" in card_log():
    fail("the user's refused generation reached the card")
print("ok: key-pair generation refused to the user")
session.logout()

session.login("12345678", PyKCS11.CKU_SO)
objects_before = [h.value() for h in session.findObjects()]
subprocess.run([card_env, "reset-log", "0"], check=True)
# The low-level call, so that handles the module leaves alone show up as 77.
public_handle = LowLevel.CK_OBJECT_HANDLE()
private_handle = LowLevel.CK_OBJECT_HANDLE()
public_handle.assign(77)
private_handle.assign(77)
rv = low.C_GenerateKeyPair(handle, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN, None).to_native(),
                           session._template2ckattrlist(public_template),
                           session._template2ckattrlist(private_template), public_handle, private_handle)
if rv != PyKCS11.CKR_OK:
    fail(f"generation as security officer: {PyKCS11.CKR.get(rv, rv)}")
if (public_handle.value(), private_handle.value()) != (0, 0):
    fail(f"handles of the generated keys: {public_handle.value()}, {private_handle.value()}")
# The card generates key 1 and the module reads its public key back, nothing else.
commands = [line.split("\t")[:3] for line in card_log().splitlines() if line.strip()]
generation = "0047000005" "7003BF9001"
read_back = "00CB3FFF0B" "4D097007BFA001037F4980"
names = [command[0] for command in commands]
if names.count("GENERATE KEY PAIR") != 1:
    fail(f"one GENERATE KEY PAIR expected: {commands}")
at = names.index("GENERATE KEY PAIR")
if not commands[at][1].upper().startswith(generation) or commands[at][2] != "9000":
    fail(f"generation command: {commands[at]}")
# The read-back, then GET RESPONSE for the rest of a long answer (61 xx).
later = commands[at + 1:]
if not later or later[0][0] != "GET DATA" or not later[0][1].upper().startswith(read_back) \
        or [command for command in later[1:] if command[0] != "GET RESPONSE"] \
        or [command for command in later[:-1] if not command[2].startswith("61")] or later[-1][2] != "9000":
    fail(f"public key read-back after the generation: {later}")
if [h.value() for h in session.findObjects()] != objects_before:
    fail("the generation changed the session's objects")
print("ok: key-pair generation by the security officer on the card, handles 0, no new objects")
session.logout()
session.closeSession()
print("all pykcs11 checks passed")
