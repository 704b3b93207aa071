#!/usr/bin/python3
"""exchange.py A B READY: swaps the names A and B atomically (renameat2 with
RENAME_EXCHANGE), makes the file READY once the first swap is done, and goes on swapping
until killed: whoever looks finds each name always there, as one or the other."""
import ctypes
import os
import sys

RENAME_EXCHANGE = 2
AT_FDCWD = -100
renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
a, b = (os.fsencode(p) for p in sys.argv[1:3])
if renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
    sys.exit('exchange.py: rename %s: %s' % (sys.argv[1], os.strerror(ctypes.get_errno())))
with open(sys.argv[3], 'w'):
    pass
while True:
    renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)
