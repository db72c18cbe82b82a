"""Limits of the long calls. Ctrl-C: SIGINT sent to the process while compare_many
runs many pairs, and while compare_files fills the table of a long chain, must raise
KeyboardInterrupt within moments, not once every pair or the whole table is done
(the bound is generous: this checks that the call stops early, it times nothing).
max_decompressed: a gzip file that expands past it is refused by every call that
reads files."""

import gzip
import math
import os
import re
import signal
import threading
import time

import pytest

import hingefit

EXAMPLES = os.environ.get("HINGEFIT_EXAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
# Seconds from the signal to the exception at the most; an uninterrupted call takes
# far longer (tens of seconds here, minutes on two cores).
BOUND = 2.0


def write_chain(path, n, bend):
    """n C-alpha atoms on a helix-like path, the second half shifted by bend."""
    with open(path, "w") as f:
        for i in range(n):
            t = 0.3 * i
            z = 0.15 * i + (bend if i > n // 2 else 0.0)
            f.write("ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n"
                    % (i + 1, i + 1, 10 * math.cos(t) + 0.038 * i, 10 * math.sin(t), z))
        f.write("END\n")


def interrupted_after(call, delay=0.5):
    """Seconds from SIGINT (sent delay seconds into call) to KeyboardInterrupt."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
    assert sent, "the call ended before the signal was sent"
    return time.monotonic() - sent[0]


def test_ctrl_c_stops_compare_many_between_pairs():
    pair = (os.path.join(EXAMPLES, "4ake_A_ca.pdb"), os.path.join(EXAMPLES, "1ake_A_ca.pdb"))
    assert interrupted_after(lambda: hingefit.compare_many([pair] * 20000)) < BOUND


def test_ctrl_c_stops_compare_files_between_table_rows(tmp_path):
    p = tmp_path / "p.pdb"
    q = tmp_path / "q.pdb"
    write_chain(p, 8000, 0.0)
    write_chain(q, 8000, 3.0)
    assert interrupted_after(lambda: hingefit.compare_files(p, q)) < BOUND
    # The module works on afterwards: a short comparison of the same files' starts.
    d = hingefit.compare(
        [[10 * math.cos(0.3 * i), 10 * math.sin(0.3 * i), 0.15 * i] for i in range(50)],
        [[10 * math.cos(0.3 * i), 10 * math.sin(0.3 * i), 0.15 * i] for i in range(50)])
    assert d["rmsd"] == pytest.approx(0.0, abs=1e-6)


def test_max_decompressed_refuses_expansion_past_it(tmp_path):
    # 2 MB of text: the example's atoms behind 2 million blank lines.
    path = tmp_path / "p.pdb.gz"
    with open(os.path.join(EXAMPLES, "4ake_A_ca.pdb"), "rb") as f:
        path.write_bytes(gzip.compress(b"\n" * 2000000 + f.read()))
    q = os.path.join(EXAMPLES, "1ake_A_ca.pdb")
    message = r"decompresses past 0\.001 GB"
    with pytest.raises(RuntimeError, match=message):
        hingefit.read_structure(path, max_decompressed=0.001)
    with pytest.raises(RuntimeError, match=message):
        hingefit.compare_files(path, q, max_decompressed=0.001)
    [failed] = hingefit.compare_many([(path, q)], max_decompressed=0.001)
    assert re.search(message, failed["error"])
    # Raised, every call reads the file.
    assert hingefit.read_structure(path, max_decompressed=0.01)["models"]
    assert hingefit.compare_files(path, q, max_decompressed=0.01)["max_k"] > 0
    assert "error" not in hingefit.compare_many([(path, q)], max_decompressed=0.01)[0]
    for bad, error in ((0, ValueError), (-1.0, ValueError), (float("nan"), ValueError), ("4", TypeError)):
        with pytest.raises(error):
            hingefit.read_structure(path, max_decompressed=bad)
