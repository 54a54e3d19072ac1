"""Read by gdb (gdb -x) in a session that calls the program's functions
from gdb many times: halves what each call costs, and changes nothing that
the session shows.

When a call returns, gdb puts back the registers that it saved before it.
Each one that it has not read since the program stopped it writes back
without comparing, one at a time: on x86-64 with AVX-512 some 120 vector
registers, each a read and a write of the whole vector state. Reading one
vector register as the call returns reads them all at once, and then gdb
writes back only those that the call changed."""

import gdb


def read_vector_registers(event):
    if isinstance(event, gdb.InferiorCallPostEvent):
        try:
            gdb.selected_frame().read_register("xmm0")
        except ValueError:  # not x86-64: no such register
            pass


gdb.events.inferior_call.connect(read_vector_registers)
