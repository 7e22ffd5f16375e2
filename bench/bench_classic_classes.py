"""Cost of the classic-set classes and batch functions against Python built-ins.

Streaming: each class's `next` per call, against a built-in called in the
same loop with the same bar arguments: `math.hypot`, which like `next`
converts every argument by the float protocol and returns a new float
(target: at most 2.5x).

Batch: each function over lists of n bars, against converting the same lists
in and one out again, `array.array('d', xs).tolist()` (target: at most 1.3x).
Record-returning functions make one Python object per bar, which that
baseline does not.

Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_classic_classes.py
"""

import argparse
import math
from array import array

from _timing import bar_names, best_of, loop_of, walk_bars

from norvalis import _norvalis as nv

# (class, constructor arguments, columns of the bar arguments of `next`); the
# batch function takes the same arguments by keyword.
ROWS = [
    ("Rsi", {"period": 14}, "c"),
    ("Macd", {"fast": 12, "slow": 26, "signal": 9}, "c"),
    ("Atr", {"period": 14}, "hlc"),
    ("Adx", {"period": 14}, "hlc"),
    ("Cci", {"period": 20}, "hlc"),
    ("Aroon", {"period": 14}, "hl"),
    ("Kama", {"period": 10}, "c"),
    ("T3", {"period": 5, "v_factor": 0.7}, "c"),
    ("Sar", {"acceleration": 0.02, "maximum": 0.2}, "hl"),
    ("Mom", {"period": 10}, "c"),
    ("Roc", {"period": 10}, "c"),
    ("Willr", {"period": 14}, "hlc"),
    ("Dema", {"period": 20}, "c"),
    ("Stoch", {"fastk": 5, "slowk": 3, "slowd": 3}, "hlc"),
    ("Ad", {}, "hlcv"),
    ("Adosc", {"fast": 3, "slow": 10}, "hlcv"),
    ("Obv", {}, "cv"),
    ("HtDcPeriod", {}, "c"),
    ("HtPhasor", {}, "c"),
    ("HtDcPhase", {}, "c"),
    ("HtSine", {}, "c"),
    ("HtTrendMode", {}, "c"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200_000, help="bars per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    data = walk_bars(args.n)
    n = args.n

    print(f"{'next per call':<16}{'norvalis ns':>13}{'hypot ns':>10}{'ratio':>8}")
    for cls, params, cols in ROWS:
        loop = loop_of(len(cols))
        bars = data["c"] if len(cols) == 1 else list(zip(*(data[k] for k in cols)))
        ours = best_of(lambda: loop(getattr(nv, cls)(**params).next, bars), repeat=args.r) / n * 1e9
        base = best_of(lambda: loop(math.hypot, bars), repeat=args.r) / n * 1e9
        print(f"{cls:<16}{ours:>13.1f}{base:>10.1f}{ours / base:>8.2f}")

    print()
    print(f"{'batch per bar':<16}{'norvalis ns':>13}{'array ns':>10}{'ratio':>8}")
    for cls, params, cols in ROWS:
        names = ["series" if b == "input" else b for b in bar_names(cls)]
        seqs = {name: data[k] for name, k in zip(names, cols)}
        fn = getattr(nv, cls.lower())
        ours = best_of(lambda: fn(**params, **seqs), repeat=args.r) / n * 1e9
        base = best_of(lambda: [array("d", s) for s in seqs.values()][0].tolist(), repeat=args.r) / n * 1e9
        print(f"{cls.lower():<16}{ours:>13.1f}{base:>10.1f}{ours / base:>8.2f}")


if __name__ == "__main__":
    main()
