#!/usr/bin/python3
"""Prints Base64 of DES/CBC/PKCS #7 of TEXT with KEY and IV, as the partner service stores it.

Usage: despassword.py KEY IV TEXT
"""
import base64
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

key, iv, text = (a.encode() for a in sys.argv[1:4])
padder = padding.PKCS7(64).padder()
data = padder.update(text) + padder.finalize()
encryptor = Cipher(TripleDES(key * 3), modes.CBC(iv)).encryptor()
print(base64.b64encode(encryptor.update(data) + encryptor.finalize()).decode())
