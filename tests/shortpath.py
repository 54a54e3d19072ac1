"""A new temporary folder whose path is short enough for sockets in it (a
socket's path may not pass 107 bytes): under TMPDIR where that is short
enough, else under /tmp. For the tests and tools/pagers.py alike."""

import os
import tempfile

ROOM = 48  # bytes left in a socket's path for what goes in the folder


def socket_dir(prefix):
    """The new folder, its name starting with prefix; the caller removes
    it."""
    base = tempfile.gettempdir()
    if len(os.path.join(base, prefix + "x" * 8)) > 107 - ROOM:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)
