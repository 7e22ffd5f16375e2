"""Cost of the custom-plugin frame's row walk against Polars' own
expressions for the same work, measured in the same run on one column set
of N rows:

- zlema (two chained exponential averages) against `ewm_mean` twice;
- anchored_vwap (three inputs, one of them Boolean) against the cumulative
  sums it replaces (`cum_sum` of price x volume over `cum_sum` of volume);
- heikin_ashi (four inputs, a struct of four Float64 fields) against the
  four-field struct of arithmetic Polars builds for the same inputs;
- supertrend (NaN gate, struct of two) and mfi (four inputs, a window) on
  the same baseline as heikin_ashi, for scale;
- each plugin again with 10% nulls (the validity bitmaps are read).

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_custom_plugins.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import compare_plugins, walk_prices, with_null_holes


def frame(rows, null_every=0):
    rng, o, c = walk_prices(rows)
    df = pl.DataFrame({
        "o": o, "h": np.maximum(o, c) * 1.004, "l": np.minimum(o, c) * 0.996, "c": c,
        "v": np.floor(rng.random(rows) * 1e4), "a": rng.random(rows) < 0.01,
    })
    return with_null_holes(df, null_every, "ohlcv")


def baselines():
    ohlc = pl.struct(((pl.col("o") + pl.col("c")) * 0.5).alias("a"), pl.max_horizontal("h", "o", "c").alias("b"),
                     pl.min_horizontal("l", "o", "c").alias("d"), ((pl.col("o") + pl.col("h") + pl.col("l") + pl.col("c")) * 0.25).alias("e"))
    return {
        "zlema": pl.col("c").ewm_mean(span=20, adjust=False).ewm_mean(span=20, adjust=False),
        "anchored_vwap": (pl.col("c") * pl.col("v")).cum_sum() / pl.col("v").cum_sum(),
        "ohlc": ohlc,
    }


CASES = [
    ("zlema", "zlema", ("c",), {"period": 20}),
    ("anchored_vwap", "anchored_vwap", ("c", "v", "a"), {}),
    ("heikin_ashi", "ohlc", ("o", "h", "l", "c"), {}),
    ("supertrend", "ohlc", ("h", "l", "c"), {"period": 10, "multiplier": 3.0}),
    ("mfi", "ohlc", ("h", "l", "c", "v"), {"period": 14}),
]


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000
    compare_plugins(frame, baselines(), CASES, rows)


if __name__ == "__main__":
    main()
