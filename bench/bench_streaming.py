"""Per-call cost of the streaming classes and of a batch function.

Each measurement runs beside a plain-Python baseline doing the same
arithmetic in the same process, and the ratio is printed (below 1 means
norvalis is faster). Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_streaming.py
"""

import argparse
import random

from _timing import best_of, per_call
from collections import deque

from norvalis import _norvalis as nv


class PySma:
    def __init__(self, period):
        self.period = period
        self.window = deque()
        self.total = 0.0

    def next(self, x):
        self.window.append(x)
        self.total += x
        if len(self.window) > self.period:
            self.total -= self.window.popleft()
        return self.total / len(self.window)


class PyEma:
    def __init__(self, period):
        self.alpha = 2.0 / (period + 1.0)
        self.prev = None

    def next(self, x):
        out = x if self.prev is None else x * self.alpha + self.prev * (1.0 - self.alpha)
        self.prev = out
        return out


def py_sma(period, series):
    s = PySma(period)
    return [s.next(x) for x in series]



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=1_000_000, help="values per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    rng = random.Random(7)
    xs = [100.0 + rng.gauss(0.0, 1.0) for _ in range(args.n)]
    n = len(xs)

    # What the bare loop costs with a trivial call, for reading the numbers.
    empty = best_of(per_call(abs, xs), repeat=args.r, warmup=False) / n * 1e9
    print(f"python loop with a trivial builtin call: {empty:.1f} ns per item")

    rows = [
        ("Sma(14).next", lambda: per_call(nv.Sma(14).next, xs)(), lambda: per_call(PySma(14).next, xs)(), n),
        ("Ema(14).next", lambda: per_call(nv.Ema(14).next, xs)(), lambda: per_call(PyEma(14).next, xs)(), n),
        ("sma(14, list)", lambda: nv.sma(14, xs), lambda: py_sma(14, xs), n),
    ]
    print(f"{'case':<16}{'norvalis ns/item':>18}{'python ns/item':>16}{'ratio':>8}")
    for name, ours, base, count in rows:
        t_ours = best_of(ours, repeat=args.r, warmup=False) / count * 1e9
        t_base = best_of(base, repeat=args.r, warmup=False) / count * 1e9
        print(f"{name:<16}{t_ours:>18.1f}{t_base:>16.1f}{t_ours / t_base:>8.3f}")


if __name__ == "__main__":
    main()
