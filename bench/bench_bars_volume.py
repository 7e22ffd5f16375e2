"""Cost of the `_bars` functions and of the volume-profile, anchored-VWAP,
fractal, fractional-differencing, Heikin-Ashi and pivot-point classes and
batch functions, against Python built-ins in the same run.

`_bars`: each function over a list of n prices, against converting that list
in, `array.array('d', prices)` (the frames are small next to the input).

Streaming: `next` per call against `math.hypot` called in the same loop with
the same bar arguments. Batch: each function over n bars against converting
the same lists in and one list out, `array.array('d', xs).tolist()`; record
results make one Python object per bar, which that baseline does not.

Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_bars_volume.py
"""

import argparse
import math
import random
from array import array

from _timing import best_of

from norvalis import _bars as bars
from norvalis import _norvalis as nv

# (function, size arguments): sizes of about one daily range on prices near 100.
BAR_ROWS = [
    ("renko", {"box_size": 0.5}),
    ("renko_atr", {"atr": 0.5, "multiplier": 2.0}),
    ("kagi", {"reversal": 1.0}),
    ("point_figure", {"box_size": 0.5, "reversal": 3}),
    ("range_bars", {"range_size": 1.0}),
]

# (class, constructor arguments, columns of the bar arguments of `next`).
CLASS_ROWS = [
    ("HeikinAshi", {}, "ohlc"),
    ("PivotPoints", {}, "hlc"),
    ("AnchoredVwap", {}, "cva"),
    ("VolumeProfile", {"period": 20, "bins": 12}, "cv"),
    ("Fractals", {}, "hl"),
    ("FracDiff", {"d": 0.4, "threshold": 1e-3}, "c"),
]
BATCH = {"HeikinAshi": "heikin_ashi", "PivotPoints": "pivot_points", "AnchoredVwap": "anchored_vwap",
         "VolumeProfile": "volumeprofile", "Fractals": "fractals", "FracDiff": "fracdiff"}


def ohlcv(n, seed=7):
    """Bars around 100 (a mean-reverting log price, so that brick counts stay
    those of a realistic chart however long the run)."""
    rng = random.Random(seed)
    x, c, cols = 0.0, 100.0, {k: [] for k in "ohlcva"}
    for _ in range(n):
        o = c
        x = 0.995 * x + rng.gauss(0.0, 0.01)
        c = 100.0 * math.exp(x)
        cols["o"].append(o)
        cols["c"].append(c)
        cols["h"].append(max(o, c) * (1 + rng.random() * 0.01))
        cols["l"].append(min(o, c) * (1 - rng.random() * 0.01))
        cols["v"].append(float(rng.randrange(10_000)))
        cols["a"].append(rng.random() < 0.01)
    return cols


def call_loop(f, rows):
    return [f(*r) for r in rows]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200_000, help="bars per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    data, n = ohlcv(args.n), args.n
    prices = data["c"]

    print(f"{'_bars per price':<18}{'norvalis ns':>13}{'array ns':>10}{'ratio':>8}{'rows':>9}")
    base = best_of(lambda: array("d", prices), repeat=args.r) / n * 1e9
    for name, sizes in BAR_ROWS:
        fn = getattr(bars, name)
        ours = best_of(lambda: fn(prices, **sizes), repeat=args.r) / n * 1e9
        print(f"{name:<18}{ours:>13.1f}{base:>10.1f}{ours / base:>8.2f}{fn(prices, **sizes).height:>9}")

    print()
    print(f"{'next per call':<18}{'norvalis ns':>13}{'hypot ns':>10}{'ratio':>8}")
    for cls, params, cols in CLASS_ROWS:
        rows = list(zip(*(data[k] for k in cols)))
        # hypot takes floats only: the anchor flag column is fed as 0.0/1.0.
        float_rows = [tuple(float(x) for x in r) for r in rows]
        ours = best_of(lambda: call_loop(getattr(nv, cls)(**params).next, rows), repeat=args.r) / n * 1e9
        hyp = best_of(lambda: call_loop(math.hypot, float_rows), repeat=args.r) / n * 1e9
        print(f"{cls:<18}{ours:>13.1f}{hyp:>10.1f}{ours / hyp:>8.2f}")

    print()
    print(f"{'batch per bar':<18}{'norvalis ns':>13}{'array ns':>10}{'ratio':>8}")
    for cls, params, cols in CLASS_ROWS:
        names = [p.strip() for p in getattr(nv, cls).next.__text_signature__.strip("()").split(",")[1:]]
        seqs = {("series" if a == "input" else a): data[k] for a, k in zip(names, cols)}
        fn = getattr(nv, BATCH[cls])
        ours = best_of(lambda: fn(**params, **seqs), repeat=args.r) / n * 1e9
        floats = [data[k] for k in cols if k != "a"]
        base = best_of(lambda: [array("d", s) for s in floats][0].tolist(), repeat=args.r) / n * 1e9
        print(f"{BATCH[cls]:<18}{ours:>13.1f}{base:>10.1f}{ours / base:>8.2f}")


if __name__ == "__main__":
    main()
