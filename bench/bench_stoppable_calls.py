"""Per-call cost of the streaming classes whose calls a signal may stop
(information only).

GriffithsPredictor and EhlersAutocorrelation run long calls that Ctrl-C may
stop, leaving the object as it was. Their cost must stay what the work
takes on either side of the stop check's allowance (2**22 units, about
length x bars_fwd or length x num_lags), whether the window is nearly empty
or full.

For each size, in a child process of its own (for its peak memory):
- warm-up `next`: a call while the window is still filling, against the
  same call at a small length (ratio 1 is flat);
- full `next`: a call once the window is full, against the batch
  function's cost per element for the same work (the batch function works
  on an object nobody keeps, so it never needs to undo anything; ratio 1
  means the class adds nothing);
- peak: the child's peak resident memory, against the object's own size.

Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_stoppable_calls.py
"""

import argparse
import json
import math
import resource
import subprocess
import sys
import time


def wave(n, start=0):
    return [100.0 + 5.0 * math.sin(i / 7.0) + (i % 11) * 0.1 for i in range(start, start + n)]


# name: (class, batch function, parameters before the length, after it,
# the parameter that multiplies the length in the work, its value)
CASES = {
    "GriffithsPredictor": ("GriffithsPredictor", "griffithspredictor", (10, 40), (2,)),
    "EhlersAutocorrelation": ("EhlersAutocorrelation", "ehlersautocorrelation", (), (3,)),
}
SIZES = {
    # 2 x 2,000,000 is inside the allowance, 2 x 2,200,000 beyond it.
    "GriffithsPredictor": (10_000, 2_000_000, 2_200_000),
    # 3 x 1,300,000 inside, 3 x 1,450,000 beyond.
    "EhlersAutocorrelation": (10_000, 1_300_000, 1_450_000),
}


def value(i):
    return 100.0 + 5.0 * math.sin(i / 7.0) + (i % 11) * 0.1


def per_call(call, first, count):
    t0 = time.perf_counter()
    for i in range(first, first + count):
        call(value(i))
    return (time.perf_counter() - t0) / count


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def timed(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def child(case, length, full_calls, warm_limit):
    from norvalis import _norvalis as nv

    cls_name, fn_name, before, after = CASES[case]
    cls, fn = getattr(nv, cls_name), getattr(nv, fn_name)
    out = {}
    start_mb = resident_mb()
    obj = cls(*before, length, *after)
    out["built_mb"] = resident_mb() - start_mb
    # The predictor's window fills on call `length`; the autocorrelation's
    # starts full of zeros, so every call of it is a full one.
    fills = length if case == "GriffithsPredictor" else 1
    warm_calls = 1000
    if fills > 1:
        warm = min(per_call(obj.next, k * warm_calls, warm_calls) for k in range(3))
        out["warm_us"] = warm * 1e6
        if warm > warm_limit:
            out["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - start_mb
            return out  # filling the window would take too long
    for i in range(3 * warm_calls if fills > 1 else 0, fills):
        obj.next(value(i))
    out["full_ms"] = min(per_call(obj.next, fills + k, 1) for k in range(full_calls)) * 1e3
    out["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - start_mb
    # The batch function's cost per element of the same full calls: the
    # run over fills + full_calls values less the run over fills values.
    del obj
    batch = (lambda xs: fn(*before, length, *after, xs)) if before else (lambda xs: fn(length, *after, xs))
    head = wave(fills)
    both = wave(fills + full_calls)
    t_head = min(timed(lambda: batch(head)) for _ in range(2))
    t_all = min(timed(lambda: batch(both)) for _ in range(2))
    out["batch_ms"] = (t_all - t_head) / full_calls * 1e3
    return out


def run_child(case, length, args):
    done = subprocess.run([sys.executable, __file__, "--child", case, str(length), "--full-calls",
                           str(args.full_calls), "--warm-limit", str(args.warm_limit)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child", nargs=2, metavar=("CASE", "LENGTH"), help=argparse.SUPPRESS)
    ap.add_argument("--full-calls", type=int, default=8, help="full calls timed (best is kept)")
    ap.add_argument("--warm-limit", type=float, default=2e-4,
                    help="warm-up seconds per call above which the window is not filled")
    args = ap.parse_args()
    if args.child:
        print(json.dumps(child(args.child[0], int(args.child[1]), args.full_calls, args.warm_limit)))
        return

    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    for case, sizes in SIZES.items():
        _, _, _, after = CASES[case]
        print(f"\n{case} (x {after[0]})")
        print(f"{'length':>10}{'warm-up us':>12}{'vs small':>10}{'full ms':>10}{'batch ms':>10}{'ratio':>8}"
              f"{'built MB':>10}{'peak MB':>9}")
        small = None
        for length in sizes:
            r = run_child(case, length, args)
            warm = r.get("warm_us")
            small = small or warm
            cells = [f"{length:>10,}", f"{warm:>12.2f}" if warm else f"{'-':>12}",
                     f"{warm / small:>10.1f}" if warm else f"{'-':>10}"]
            if "full_ms" in r:
                cells += [f"{r['full_ms']:>10.3f}", f"{r['batch_ms']:>10.3f}", f"{r['full_ms'] / r['batch_ms']:>8.2f}"]
            else:
                cells += [f"{'(not filled)':>28}"]
            cells += [f"{r['built_mb']:>10.0f}", f"{r['peak_mb']:>9.0f}"]
            print("".join(cells))


if __name__ == "__main__":
    main()
