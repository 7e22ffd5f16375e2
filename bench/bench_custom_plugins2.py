"""Cost of further custom plugins (an average, the rolling statistics, a
filter, a channel, market structure and two regime plugins) against Polars'
own expressions for comparable work, measured in the same run on one frame
of N rows:

- tema against three chained `ewm_mean` (the same three averages);
- ta_var and ta_stddev against `rolling_var` / `rolling_std` (ddof 0);
- kalman against one `ewm_mean`;
- keltner_channels (null gate, struct of three) and market_structure
  (struct of twelve mixed fields) against a struct of rolling extremes;
- regimes_ensemble over three label columns against `max_horizontal`;
- regimes_transition_matrix (a whole column into num_states lists) against
  `value_counts` of the (previous, current) label pairs;
- each again with 10% nulls.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_custom_plugins2.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import compare_plugins, walk_prices, with_null_holes


def frame(rows, null_every=0):
    rng, o, c = walk_prices(rows)
    df = pl.DataFrame({
        "h": np.maximum(o, c) * 1.004, "l": np.minimum(o, c) * 0.996, "c": c,
        "a": rng.integers(0, 4, rows).astype(np.uint32), "b": rng.integers(0, 4, rows).astype(np.uint32),
        "d": rng.integers(0, 6, rows).astype(np.uint32),
    })
    return with_null_holes(df, null_every, df.columns)


def baselines():
    ema = pl.col("c").ewm_mean(span=20, adjust=False)
    return {
        "ewm_mean x3": ema.ewm_mean(span=20, adjust=False).ewm_mean(span=20, adjust=False),
        "rolling_var": pl.col("c").rolling_var(20, ddof=0),
        "rolling_std": pl.col("c").rolling_std(20, ddof=0),
        "ewm_mean": ema,
        "rolling struct": pl.struct(pl.col("h").rolling_max(20).alias("u"), ema.alias("m"),
                                    pl.col("l").rolling_min(20).alias("d")),
        "max_horizontal": pl.max_horizontal("a", "b", "d"),
        "value_counts": pl.struct(pl.col("a").shift().alias("p"), pl.col("a").alias("q")).value_counts(),
    }


CASES = [
    ("tema", "ewm_mean x3", ("c",), {"period": 20}),
    ("ta_var", "rolling_var", ("c",), {"period": 20, "nbdev": 1.0}),
    ("ta_stddev", "rolling_std", ("c",), {"period": 20, "nbdev": 1.0}),
    ("kalman", "ewm_mean", ("c",), {"q": 0.01, "r": 1.0}),
    ("keltner_channels", "rolling struct", ("h", "l", "c"), {"ema_period": 20, "atr_period": 10, "multiplier": 2.0}),
    ("market_structure", "rolling struct", ("h", "l"), {"swing_strength": 5}),
    ("regimes_ensemble", "max_horizontal", ("a", "b", "d"), {"weights": [1.0, 2.0, 0.5]}),
    ("regimes_transition_matrix", "value_counts", ("a",), {"num_states": 4}),
]


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    compare_plugins(frame, baselines(), CASES, rows)


if __name__ == "__main__":
    main()
