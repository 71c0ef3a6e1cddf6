#!/usr/bin/env python3
"""The carried libcrypt.so.1 (carried/build-libxcrypt) against the system's:
it is built without arc4random_buf, so it makes the random bytes of new salts
itself. For each method a product's servers may ask for, a salt made without
given random bytes is well formed and new each time, and the carried library
and the system's hash a password with it to the same text; the legacy DES
form too.

  carried_libcrypt_test.py CARRIED_LIBCRYPT
"""
import ctypes
import sys

carried = ctypes.CDLL(sys.argv[1])
system = ctypes.CDLL("libcrypt.so.1")
for lib in (carried, system):
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.crypt_gensalt.restype = ctypes.c_char_p
    lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]

failures = []
# prefix, cost (0: the method's default)
for prefix, cost in [(b"$y$", 0), (b"$2b$", 10), (b"$6$", 5000), (b"$5$", 0), (b"$1$", 0), (b"", 0)]:
    salts = {carried.crypt_gensalt(prefix, cost, None, 0) for _ in range(3)}
    if None in salts or len(salts) != 3:
        failures.append(f"{prefix!r}: the carried library's salts without random bytes: {salts}")
        continue
    for salt in salts:
        ours, theirs = carried.crypt(b"correct horse", salt), system.crypt(b"correct horse", salt)
        if ours is None or ours != theirs or ours.startswith(b"*"):
            failures.append(f"{prefix!r}: salt {salt!r} hashes to {ours!r}, the system's to {theirs!r}")
for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("the carried libcrypt makes salts and hashes as the system's does")
