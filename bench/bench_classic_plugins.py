"""Classic-set plugins against Polars' own expressions for the same job, on
one random OHLC frame, in one run; prints the timings and their ratios.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_classic_plugins.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis.plugins import plugin


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000
    rng = np.random.default_rng(11)
    c = 100.0 + np.cumsum(rng.standard_normal(rows))
    df = pl.DataFrame({"h": c + rng.random(rows), "l": c - rng.random(rows), "c": c})
    prev = pl.col("c").shift(1)
    pairs = [
        ("add", plugin("add", "h", "l"), pl.col("h") + pl.col("l")),
        ("ta_trange", plugin("ta_trange", "h", "l", "c"),
         pl.max_horizontal(pl.col("h") - pl.col("l"), (pl.col("h") - prev).abs(), (pl.col("l") - prev).abs())),
        ("bbands sma 20", plugin("bbands", "c", timeperiod=20, nbdevup=2.0, nbdevdn=2.0, matype=0),
         pl.struct(m=pl.col("c").rolling_mean(20), s=pl.col("c").rolling_std(20, ddof=0))),
        ("ta_correl 20", plugin("ta_correl", "h", "l", timeperiod=20), pl.rolling_corr(pl.col("h"), pl.col("l"), window_size=20)),
        ("macd 12 26 9", plugin("macd", "c", fast=12, slow=26, signal=9),
         pl.col("c").ewm_mean(span=12, adjust=False) - pl.col("c").ewm_mean(span=26, adjust=False)),
    ]
    print(f"rows={rows}")
    for name, ours, theirs in pairs:
        base = best_of(lambda: df.select(theirs), repeat=5)
        t = best_of(lambda: df.select(ours), repeat=5)
        print(f"  {name:<14} polars {base * 1e3:8.1f} ms   plugin {t * 1e3:8.1f} ms   ratio {t / base:5.2f}")


if __name__ == "__main__":
    main()
