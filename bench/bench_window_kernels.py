"""Window kernels at long periods, and the same plugins against TA-Lib.

Two tables from one run on one random OHLC frame (float64, materialised):

1. Per-row time of every plugin whose kernel reads a window, at periods 14,
   200, 2000 and 10000, and the ratio of the last to the first (target at
   most 1.5, except CCI, whose mean deviation reads its whole window every
   row by definition).
2. Each of these plugins against TA-Lib's function on the same data at
   periods 14, 200 and 2000 (target at most 1.5). Needs TA-Lib (the `TA-Lib`
   package) importable, e.g. from a scratch virtual environment that also
   has polars and numpy; without it the table is skipped.

    PYTHONPATH=build/dev-NAME/stage python bench/bench_window_kernels.py [rows] [name-filter]
"""

import os
import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis.plugins import plugin

try:
    import talib
except ImportError:  # the comparison table needs it; the first does not
    talib = None


def _p(n):
    return {"timeperiod": n}


# plugin, input columns, keywords for a period, TA-Lib's function (or None)
KERNELS = [
    ("wma", "c", _p, "WMA"),
    ("linearreg", "c", _p, "LINEARREG"),
    ("linearreg_slope", "c", _p, "LINEARREG_SLOPE"),
    ("linearreg_intercept", "c", _p, "LINEARREG_INTERCEPT"),
    ("linearreg_angle", "c", _p, "LINEARREG_ANGLE"),
    ("tsf", "c", _p, "TSF"),
    ("correl", "hl", _p, "CORREL"),
    ("beta", "hl", _p, "BETA"),
    ("kama", "c", _p, "KAMA"),
    ("var", "c", lambda n: {"timeperiod": n, "nbdev": 1.0}, "VAR"),
    ("stddev", "c", lambda n: {"timeperiod": n, "nbdev": 1.0}, "STDDEV"),
    ("bbands", "c", lambda n: {"timeperiod": n, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, "BBANDS"),
    ("sum", "c", _p, "SUM"),
    ("max", "c", _p, "MAX"),
    ("min", "c", _p, "MIN"),
    ("maxindex", "c", _p, "MAXINDEX"),
    ("minindex", "c", _p, "MININDEX"),
    ("midpoint", "c", _p, "MIDPOINT"),
    ("midprice", "hl", _p, "MIDPRICE"),
    ("willr", "hlc", _p, "WILLR"),
    ("aroon", "hl", _p, "AROON"),
    ("aroonosc", "hl", _p, "AROONOSC"),
    ("stoch", "hlc", lambda n: {"fastk_period": n, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                                "slowd_matype": 0}, "STOCH"),
    ("stochf", "hlc", lambda n: {"fastk_period": n, "fastd_period": 3, "fastd_matype": 0}, "STOCHF"),
    ("stochrsi", "c", lambda n: {"timeperiod": 14, "fastk_period": n, "fastd_period": 3, "fastd_matype": 0}, "STOCHRSI"),
    ("cci", "hlc", _p, "CCI"),
]

PERIODS = (14, 200, 2000, 10000)
AGAINST = (14, 200, 2000)


def frame(rows):
    rng = np.random.default_rng(13)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, rows)))
    o = c * (1 + rng.normal(0, 0.0005, rows))
    return pl.DataFrame({"h": np.maximum(o, c) * (1 + rng.random(rows) * 0.001),
                         "l": np.minimum(o, c) * (1 - rng.random(rows) * 0.001), "c": c})


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    df = frame(rows)
    arrays = {k: df[k].to_numpy() for k in df.columns}
    kernels = [k for k in KERNELS if only in k[0]]
    print(f"rows={rows}; load average {os.getloadavg()[0]:.2f}")

    def ours(name, cols, kw):
        return best_of(lambda: df.select(plugin(name, *cols, **kw)), repeat=3)

    print("per-row time (ns) by period; ratio 10000/14 (target <= 1.5, CCI excepted):")
    print("  " + f"{'plugin':<20}" + "".join(f"{p:>9}" for p in PERIODS) + "    ratio")
    for name, cols, kw, _ in kernels:
        ns = [ours(name, cols, kw(p)) / rows * 1e9 for p in PERIODS]
        print("  " + f"{name:<20}" + "".join(f"{t:9.1f}" for t in ns) + f"   {ns[-1] / ns[0]:6.2f}")

    if talib is None:
        print("TA-Lib is not importable here: the comparison table is skipped.")
        return
    print(f"against TA-Lib on the same arrays (target <= 1.5); load average {os.getloadavg()[0]:.2f}:")
    print("  " + f"{'plugin':<20}" + "".join(f"{'n=' + str(p):>24}" for p in AGAINST))
    for name, cols, kw, fn in kernels:
        cells = []
        for p in AGAINST:
            t = ours(name, cols, kw(p))
            ref = getattr(talib, fn)
            args = [arrays[k] for k in cols]
            base = best_of(lambda: ref(*args, **kw(p)), repeat=3)
            cells.append(f"{t * 1e3:7.1f}/{base * 1e3:6.1f} ms {t / base:5.2f}")
        print("  " + f"{name:<20}" + "".join(f"{c:>24}" for c in cells))


if __name__ == "__main__":
    main()
