"""Card objects through python3-pykcs11: the length query then the read of a certificate, attribute
precedence on a private key, a handle used in another session of the slot, and handles that stay
after the card is taken out and put back. Card 0 is in slot 0."""
import os
import subprocess
import sys
import time

import PyKCS11
from PyKCS11 import PyKCS11Error

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])


def check(what, condition):
    if not condition:
        print(f"FAIL: {what}")
        sys.exit(1)
    print(f"ok: {what}")


def rv_of(call):
    try:
        call()
    except PyKCS11Error as error:
        return error.value
    return PyKCS11.CKR_OK


slot = lib.getSlotList(tokenPresent=True)[0]
first = lib.openSession(slot)
second = lib.openSession(slot)

# Private objects show only after login.
check("no private key before login", first.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)]) == [])
first.login("1234")
key = first.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])[0]
key_id = bytes(first.getAttributeValue(key, [PyKCS11.CKA_ID])[0])
certificate = first.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_ID, key_id)])[0]

# getAttributeValue asks for the length first, then reads.
value = bytes(first.getAttributeValue(certificate, [PyKCS11.CKA_VALUE], allAsBinary=True)[0])
with open(os.path.join(os.environ["CARDSIM_DIR"], "pki/card0/auth.der"), "rb") as der:
    check("certificate value equals the card's DER", value == der.read())

# A short buffer, a missing attribute and a sensitive one: the sensitive one decides.
low = lib.lib
template = PyKCS11.LowLevel.ckattrlist(2)
template[0].SetType(PyKCS11.CKA_LABEL)
template[0].Reserve(1)
template[1].SetType(PyKCS11.CKA_ID)
template[1].Reserve(64)
check("short label buffer gives CKR_BUFFER_TOO_SMALL",
      low.C_GetAttributeValue(first.session, key, template) == PyKCS11.CKR_BUFFER_TOO_SMALL)
template = PyKCS11.LowLevel.ckattrlist(3)
template[0].SetType(PyKCS11.CKA_LABEL)
template[0].Reserve(1)
template[1].SetType(PyKCS11.CKA_VALUE)
template[1].Reserve(8)
template[2].SetType(PyKCS11.CKA_PRIVATE_EXPONENT)
template[2].Reserve(8)
check("sensitive outranks type invalid and buffer too small",
      low.C_GetAttributeValue(first.session, key, template) == PyKCS11.CKR_ATTRIBUTE_SENSITIVE)

check("a handle found in one session serves another",
      bytes(second.getAttributeValue(key, [PyKCS11.CKA_ID])[0]) == key_id)

def wait_for_token(present, what):
    """Waits until the module reports slot 0's token present (or absent); fails at the deadline."""
    deadline = time.monotonic() + 60
    while (slot in lib.getSlotList(tokenPresent=True)) != present:
        if time.monotonic() > deadline:
            check(what, False)
        time.sleep(0.05)
    print(f"ok: {what}")


handles = sorted(h.value() for h in first.findObjects())
card = os.environ["CARDSIM_ENV_SCRIPT"]
subprocess.run([card, "remove", "0"], check=True, stdout=subprocess.DEVNULL)
wait_for_token(False, "the module sees the card taken out")
# The card stays out for longer than the PC/SC service's poll of the reader (0.4 s), as a hand
# takes: one put back before the service noticed it gone comes back unpowered to a service that
# still counts it as powered.
time.sleep(1)
subprocess.run([card, "insert", "0"], check=True, stdout=subprocess.DEVNULL)
wait_for_token(True, "the module sees the card put back")
# The first session on the card put back logs in and finds the same objects at once.
again = lib.openSession(lib.getSlotList(tokenPresent=True)[0])
again.login("1234")
check("handles stay after the card comes back", sorted(h.value() for h in again.findObjects()) == handles)
