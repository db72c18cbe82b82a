#!/usr/bin/env python3
"""Wall time of hingefit on one CPU against two, side by side, in milliseconds.

Each round picks the two least busy CPUs A and B of the machine (from /proc/stat
over a quarter of a second), runs one untimed warm-up on both (a CPU that has been
idle runs its first milliseconds slowly), then every binary, limit and CPU set
(A, then A and B) in turn, each a few times; the fastest time of every case over
all rounds is reported, and the median over the rounds of each round's fastest
(a binary whose second thread only sometimes gets a CPU of its own shows it there). The command is started with posix_spawn from this process
pinned to the CPU set, so the time is from the spawn to the reaping of the command
alone (no taskset or shell in it), and its output goes to a file that is compared
between the binaries with the two timing lines left out.

usage: bench/two_cores.py [-r rounds] [-s subcommand] [-n "300 500 1000 2000"] [-m "default 10"]
                          [-d build_dir] [-w work_dir] label=binary [label=binary ...]
"""
import argparse
import hashlib
import statistics
import os
import subprocess
import sys
import time


def cpu_times():
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu":
                v = list(map(int, fields[1:]))
                out[int(fields[0][3:])] = (sum(v[:3]) + sum(v[5:8]), v[3] + v[4])
    return out


def idlest_pair(allowed):
    a = cpu_times()
    time.sleep(0.25)
    b = cpu_times()

    def busy(c):
        work = b[c][0] - a[c][0]
        idle = b[c][1] - a[c][1]
        return work / max(1, work + idle)

    return sorted((c for c in a if c in allowed), key=busy)[:2]


def run_ms(argv, cpus, out_path, repeats):
    """Fastest of `repeats` runs of argv pinned to cpus, in ms, and the output of the last."""
    mine = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    best = float("inf")
    try:
        for _ in range(repeats):
            fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            t0 = time.perf_counter_ns()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
            _, status = os.waitpid(pid, 0)
            t = (time.perf_counter_ns() - t0) / 1e6
            os.close(fd)
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"{' '.join(argv)} failed")
            best = min(best, t)
    finally:
        os.sched_setaffinity(0, mine)
    return best


def digest(path):
    with open(path, "rb") as f:
        kept = [l for l in f.read().split(b"\n") if not l.startswith((b"Computed ", b"Traversed "))]
    return hashlib.md5(b"\n".join(kept)).hexdigest()[:12]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-r", "--rounds", type=int, default=20)
    parser.add_argument("-n", "--sizes", default="300 500 1000 2000")
    parser.add_argument("-m", "--modes", default="default 10")
    parser.add_argument("-d", "--build-dir", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("-w", "--work-dir", default="/tmp/hingefit-two-cores")
    parser.add_argument("-s", "--subcommand", default="",
                        help="a word put before the files (compare, for hingefit-tools)")
    parser.add_argument("binaries", nargs="+", help="label=path of a hingefit or hingefit-tools binary")
    args = parser.parse_args()
    binaries = [b.split("=", 1) for b in args.binaries]
    sub = [args.subcommand] if args.subcommand else []
    os.makedirs(args.work_dir, exist_ok=True)
    allowed = os.sched_getaffinity(0)
    make_pair = os.path.join(args.build_dir, "bench", "hingefit_make_pair")
    print(f"{'n':>5} {'limit':>8} {'binary':>12} {'1 CPU ms':>9} {'2 CPUs ms':>9} {'ratio':>6} "
          f"{'median 1':>9} {'median 2':>9} {'ratio':>6}  output")
    for n in args.sizes.split():
        p = os.path.join(args.work_dir, f"pair_{n}.p.pdb")
        q = os.path.join(args.work_dir, f"pair_{n}.q.pdb")
        if not (os.path.exists(p) and os.path.exists(q)):
            subprocess.run([make_pair, n, p, q], check=True)
        best = {}
        outputs = {}
        repeats = 3 if int(n) <= 1000 else 1
        for _ in range(args.rounds):
            pair = idlest_pair(allowed)
            run_ms([binaries[0][1]] + sub + [p, q], set(pair), os.path.join(args.work_dir, "warm.txt"), 1)
            for mode in args.modes.split():
                for label, path in binaries:
                    argv = [path] + sub + ([] if mode == "default" else ["-k", mode]) + [p, q]
                    for cores, cpus in (("1", {pair[0]}), ("2", set(pair))):
                        out = os.path.join(args.work_dir, "out.txt")
                        t = run_ms(argv, cpus, out, repeats)
                        key = (mode, label, cores)
                        best.setdefault(key, []).append(t)
                        outputs.setdefault(mode, set()).add(digest(out))
        for mode in args.modes.split():
            for label, _ in binaries:
                ones, twos = best[(mode, label, "1")], best[(mode, label, "2")]
                one, two = min(ones), min(twos)
                mone, mtwo = statistics.median(ones), statistics.median(twos)
                same = "same" if len(outputs[mode]) == 1 else "DIFFERENT"
                print(f"{n:>5} {mode:>8} {label:>12} {one:9.2f} {two:9.2f} {one / two:6.2f} "
                      f"{mone:9.2f} {mtwo:9.2f} {mone / mtwo:6.2f}  {same}", flush=True)
    print("load average: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
