"""Cost of the average, channel, band and trend-stop classes and batch
functions, and of the math-transform plugins, against baselines measured in
the same run.

Streaming: each class's `next` per call against `math.hypot` called in the
same loop with the same bar arguments (float conversion of every argument,
a new float back; target at most 2.5x).
Batch: each function over lists of n bars against converting the same lists
in and one out again, `array('d', xs).tolist()` (target at most 1.3x for
float results; record results make one Python object per bar, which that
baseline does not).
Windowed extremes: Donchian per bar at periods 20 and 2000 (a monotonic
deque: the cost does not grow with the period).
Math plugins: each against the Polars expression for the same function.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_bands.py [-n N] [-r R]
"""

import argparse
import math
from array import array

import numpy as np
import polars as pl

from _timing import bar_names, best_of, loop_of, walk_bars
from norvalis import _norvalis as nv
from norvalis.plugins import plugin

# (class, batch function, constructor arguments, bar columns of `next`)
ROWS = [
    ("Alma", "alma", {"period": 9, "offset": 0.85, "sigma": 6.0}, "c"),
    ("Frama", "frama", {"length": 16}, "hlc"),
    ("Dsma", "dsma", {"period": 40}, "c"),
    ("ZeroLag", "zerolag", {"length": 20, "gain_limit": 50.0}, "c"),
    ("ZeroLag", "zerolag", {"length": 20, "gain_limit": 1e12}, "c"),
    ("UndersampledDoubleMa", "undersampleddoublema", {"fast_len": 5, "slow_len": 20, "samp_per": 3}, "c"),
    ("ProjectedMovingAverage", "projectedmovingaverage", {"period": 14}, "c"),
    ("Alligator", "alligator", {}, "c"),
    ("Mad", "mad", {"short_period": 5, "long_period": 20}, "c"),
    ("Madh", "madh", {"short_length": 8, "dominant_cycle": 20}, "c"),
    ("Donchian", "donchian", {"period": 20}, "hl"),
    ("Ichimoku", "ichimoku", {"tenkan": 9, "kijun": 26, "senkou_b": 52}, "hl"),
    ("ChoppinessIndex", "choppinessindex", {"period": 14}, "hlc"),
    ("Keltner", "keltner", {"ema_period": 20, "atr_period": 10, "multiplier": 2.0}, "hlc"),
    ("SuperTrend", "supertrend", {"period": 10, "multiplier": 3.0}, "hlc"),
    ("AtrTs", "atrts", {"period": 14, "multiplier": 2.5}, "hlc"),
    ("UltimateBands", "ultimate_bands", {"length": 20, "num_sds": 2.0}, "c"),
    ("UltimateChannel", "ultimate_channel", {"length": 20, "str_length": 10, "num_strs": 1.0}, "hlc"),
    ("TtmSqueeze", "ttmsqueeze", {"period": 20, "mult_bb": 2.0, "mult_kc": 1.5}, "hlc"),
    ("WaveTrend", "wavetrend", {"n1": 10, "n2": 21, "n3": 4}, "hlc"),
    ("Vortex", "vortex", {"period": 14}, "hlc"),
]

MATH = {
    "acos": lambda c: c.arccos(), "asin": lambda c: c.arcsin(), "atan": lambda c: c.arctan(),
    "ceil": lambda c: c.ceil(), "cos": lambda c: c.cos(), "cosh": lambda c: c.cosh(), "exp": lambda c: c.exp(),
    "floor": lambda c: c.floor(), "ln": lambda c: c.log(), "log10": lambda c: c.log10(), "sin": lambda c: c.sin(),
    "sinh": lambda c: c.sinh(), "sqrt": lambda c: c.sqrt(), "tan": lambda c: c.tan(), "tanh": lambda c: c.tanh(),
}


def label(cls, params):
    return f"{cls}({', '.join(f'{v:g}' if isinstance(v, float) else str(v) for v in params.values())})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200_000, help="bars per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    data, n = walk_bars(args.n), args.n

    def ns(fn):
        return best_of(fn, repeat=args.r) / n * 1e9

    print(f"{'class':<42}{'next ns':>9}{'hypot':>7}{'ratio':>7}{'batch ns':>10}{'array':>7}{'ratio':>7}")
    worst = {"next": 0.0, "float batch": 0.0, "record batch": 0.0}
    for cls, fn_name, params, cols in ROWS:
        loop = loop_of(len(cols))
        bars = data["c"] if len(cols) == 1 else list(zip(*(data[k] for k in cols)))
        t_next = ns(lambda: loop(getattr(nv, cls)(**params).next, bars))
        t_hypot = ns(lambda: loop(math.hypot, bars))
        seqs = {("series" if b == "input" else b): data[k] for b, k in zip(bar_names(cls), cols)}
        fn = getattr(nv, fn_name)
        t_batch = ns(lambda: fn(**params, **seqs))
        t_array = ns(lambda: [array("d", s) for s in seqs.values()][0].tolist())
        kind = "float batch" if isinstance(fn(**params, **{k: v[:1] for k, v in seqs.items()})[0], float) else \
            "record batch"
        worst["next"] = max(worst["next"], t_next / t_hypot)
        worst[kind] = max(worst[kind], t_batch / t_array)
        print(f"{label(cls, params):<42}{t_next:>9.1f}{t_hypot:>7.1f}{t_next / t_hypot:>7.2f}"
              f"{t_batch:>10.1f}{t_array:>7.1f}{t_batch / t_array:>7.2f}")
    print("worst ratios: " + ", ".join(f"{k} {v:.2f}" for k, v in worst.items()))

    print()
    hl = {"high": data["h"], "low": data["l"]}
    d20 = ns(lambda: nv.donchian(**hl, period=20))
    d2000 = ns(lambda: nv.donchian(**hl, period=2000))
    print(f"donchian per bar: period 20 {d20:.1f} ns, period 2000 {d2000:.1f} ns (ratio {d2000 / d20:.2f})")

    print()
    rows = max(n * 10, 1_000_000)
    rng = np.random.default_rng(3)
    df = pl.DataFrame({"x": rng.uniform(0.01, 0.99, rows)})
    print(f"math plugins over {rows} rows against Polars")
    for name, expr in MATH.items():
        base = best_of(lambda: df.select(expr(pl.col("x"))), repeat=args.r)
        ours = best_of(lambda: df.select(plugin(name, "x")), repeat=args.r)
        print(f"  {name:<6} polars {base * 1e3:7.2f} ms   plugin {ours * 1e3:7.2f} ms   ratio {ours / base:5.2f}")


if __name__ == "__main__":
    main()
