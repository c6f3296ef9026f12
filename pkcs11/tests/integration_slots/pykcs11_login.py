"""Login through python3-pykcs11: right, wrong and blocked PINs, user, security officer and
context-specific logins. Card 1 (slot 2) is an organisation card with PIN1 1234 and PUK 12345678;
the module's default PINs come from VELMORA_PKCS11_CONFIG, which the calling script sets."""
import sys

import PyKCS11
from PyKCS11 import PyKCS11Error

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])


def rv_of(call):
    try:
        call()
    except PyKCS11Error as error:
        return error.value
    return PyKCS11.CKR_OK


def expect(what, actual, expected):
    if actual != expected:
        print(f"FAIL: {what}: {PyKCS11.CKR.get(actual, actual)} instead of {PyKCS11.CKR.get(expected, expected)}")
        sys.exit(1)
    print(f"ok: {what}: {PyKCS11.CKR.get(actual, actual)}")


def pin_flags(slot):
    flags = lib.getTokenInfo(slot).flags
    return flags & (PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY | PyKCS11.CKF_USER_PIN_LOCKED)


slots = lib.getSlotList()
expect("four slots", len(slots), 4)
session = lib.openSession(2, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
expect("right user PIN", rv_of(lambda: session.login("1234")), PyKCS11.CKR_OK)
expect("second login", rv_of(lambda: session.login("1234")), PyKCS11.CKR_USER_ALREADY_LOGGED_IN)
expect("logout", rv_of(session.logout), PyKCS11.CKR_OK)
expect("wrong user PIN", rv_of(lambda: session.login("0000")), PyKCS11.CKR_PIN_INCORRECT)
expect("count low after a wrong PIN", pin_flags(2), PyKCS11.CKF_USER_PIN_COUNT_LOW)
expect("wrong user PIN again", rv_of(lambda: session.login("0000")), PyKCS11.CKR_PIN_INCORRECT)
expect("final try", pin_flags(2), PyKCS11.CKF_USER_PIN_COUNT_LOW | PyKCS11.CKF_USER_PIN_FINAL_TRY)
rv = rv_of(lambda: session.login("0000"))
# The last try answers as the card does: a wrong PIN, or the PIN now blocked.
if rv not in (PyKCS11.CKR_PIN_INCORRECT, PyKCS11.CKR_PIN_LOCKED):
    expect("third wrong PIN", rv, PyKCS11.CKR_PIN_LOCKED)
print(f"ok: third wrong PIN: {PyKCS11.CKR.get(rv, rv)}")
expect("locked", pin_flags(2), PyKCS11.CKF_USER_PIN_LOCKED)
expect("blocked PIN", rv_of(lambda: session.login("1234")), PyKCS11.CKR_PIN_LOCKED)
expect("context-specific login without an operation",
       rv_of(lambda: session.login("1234", PyKCS11.CKU_CONTEXT_SPECIFIC)), PyKCS11.CKR_OPERATION_NOT_INITIALIZED)
expect("security officer", rv_of(lambda: session.login("12345678", PyKCS11.CKU_SO)), PyKCS11.CKR_OK)
expect("logout of the security officer", rv_of(session.logout), PyKCS11.CKR_OK)
session.closeSession()
expect("token initialisation with the configured defaults",
       rv_of(lambda: lib.initToken(2, "12345678", "label")), PyKCS11.CKR_OK)
expect("PIN flags after initialisation", pin_flags(2), 0)
session = lib.openSession(2, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
expect("right user PIN after initialisation", rv_of(lambda: session.login("1234")), PyKCS11.CKR_OK)
session.closeSession()
