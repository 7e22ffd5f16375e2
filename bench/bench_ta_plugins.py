"""TA indicator plugins against Polars in one run, on one random OHLCV frame.

Three tables: every plugin whose arithmetic is O(1) per row against the
cost of touching every row (`pl.col("c") + 1.0`, target at most 3x); the
averages and window extremes against the Polars expression doing the same
job (target at most 1.0x); and the plugins whose arithmetic is a whole
window per row, for reference.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_ta_plugins.py [rows] [name-filter]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis.plugins import plugin

P = {"timeperiod": 14}

# name, inputs, keywords
CONSTANT = [
    ("mom", "c", P), ("roc", "c", P), ("rocp", "c", P), ("rocr", "c", P), ("rocr100", "c", P), ("trix", "c", P),
    ("cmo", "c", P), ("apo", "c", {"fastperiod": 12, "slowperiod": 26, "matype": 0}),
    ("ppo", "c", {"fastperiod": 12, "slowperiod": 26, "matype": 1}), ("trima", "c", P), ("dema", "c", P),
    ("t3", "c", {"timeperiod": 5, "vfactor": 0.7}), ("stddev", "c", {"timeperiod": 14, "nbdev": 1.0}),
    ("var", "c", {"timeperiod": 14, "nbdev": 1.0}), ("sma", "c", {"period": 20}), ("ema", "c", {"period": 20}),
    ("rsi", "c", P), ("sum", "c", P), ("max", "c", P), ("midpoint", "c", P),
    ("macdfix", "c", {"signalperiod": 9}), ("stochrsi", "c", {"timeperiod": 14, "fastk_period": 5, "fastd_period": 3,
                                                            "fastd_matype": 0}),
    ("ta_trange", "hlc", {}), ("ta_atr", "hlc", P), ("ta_natr", "hlc", P), ("adx", "hlc", P), ("plus_dm", "hl", P),
    ("sar", "hl", {"optinacceleration": 0.02, "optinmaximum": 0.2}), ("willr", "hlc", P), ("aroonosc", "hl", P),
    ("ultosc", "hlc", {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}), ("midprice", "hl", P),
    ("stoch", "hlc", {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0}),
    ("ta_beta", "hc", {"timeperiod": 5}), ("ad", "hlcv", {}), ("adosc", "hlcv", {"fastperiod": 3, "slowperiod": 10}),
    ("obv", "cv", {}), ("avgprice", "ohlc", {}), ("typprice", "hlc", {}), ("add", "hl", {}), ("bop", "ohlc", {}),
    ("ht_dcperiod", "c", {}), ("ht_trendmode", "c", {}),
]

WINDOWED = [
    ("wma", "c", {"timeperiod": 20}), ("ta_linearreg", "c", {"timeperiod": 14}), ("ta_correl", "hl", {"timeperiod": 20}),
    ("cci", "hlc", {"timeperiod": 20}), ("kama", "c", {"timeperiod": 10}),
]


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    rng = np.random.default_rng(13)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, rows)))
    o = c * (1 + rng.normal(0, 0.0005, rows))
    df = pl.DataFrame({"o": o, "h": np.maximum(o, c) * (1 + rng.random(rows) * 0.001),
                       "l": np.minimum(o, c) * (1 - rng.random(rows) * 0.001), "c": c,
                       "v": np.floor(rng.random(rows) * 1e4)})

    def time(expr):
        return best_of(lambda: df.select(expr), repeat=5)

    x = pl.col("c")
    floor = time(x + 1.0)
    print(f"rows={rows}; floor c + 1.0: {floor * 1e3:.1f} ms")

    def against_floor(title, specs):
        print(title)
        for name, cols, kw in specs:
            if only in name:
                t = time(plugin(name, *cols, **kw))
                print(f"  {name:<12} {t * 1e3:8.1f} ms   ratio {t / floor:5.2f}")

    against_floor("O(1) per row, against the floor (target <= 3.0):", CONSTANT)
    print("against Polars doing the same job (target <= 1.0):")
    pairs = [("sma 20", plugin("sma", "c", period=20), x.rolling_mean(20, min_samples=1)),
             ("ema 20", plugin("ema", "c", period=20), x.ewm_mean(span=20, adjust=False)),
             ("sum 20", plugin("sum", "c", timeperiod=20), x.rolling_sum(20))]
    for n in (20, 1000):
        pairs += [(f"max {n}", plugin("max", "c", timeperiod=n), x.rolling_max(n)),
                  (f"min {n}", plugin("min", "c", timeperiod=n), x.rolling_min(n)),
                  (f"maxindex {n}", plugin("maxindex", "c", timeperiod=n), x.rolling_max(n)),
                  (f"midpoint {n}", plugin("midpoint", "c", timeperiod=n), (x.rolling_max(n) + x.rolling_min(n)) * 0.5)]
    for name, ours, theirs in pairs:
        if only in name:
            base, t = time(theirs), time(ours)
            print(f"  {name:<12} polars {base * 1e3:8.1f} ms   plugin {t * 1e3:8.1f} ms   ratio {t / base:5.2f}")
    against_floor("a whole window per row, against the floor (for reference):", WINDOWED)

if __name__ == "__main__":
    main()
