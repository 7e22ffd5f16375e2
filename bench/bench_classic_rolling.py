"""Rolling-window plugins (max, min, maxindex, sum, wma) against Polars' own
rolling expressions (rolling_max for maxindex) on one random column, in one run; prints the timings
and their ratios.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_classic_rolling.py [rows] [period]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis.plugins import plugin


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = np.random.default_rng(3)
    df = pl.DataFrame({"x": 100.0 + np.cumsum(rng.standard_normal(rows))})
    x = pl.col("x")
    weights = [float(i + 1) for i in range(n)]
    pairs = [
        ("max", plugin("max", "x", timeperiod=n), x.rolling_max(n)),
        ("min", plugin("min", "x", timeperiod=n), x.rolling_min(n)),
        # Polars has no rolling arg-max short of a Python callback; the
        # nearest built-in work is the rolling maximum itself.
        ("maxindex", plugin("maxindex", "x", timeperiod=n), x.rolling_max(n)),
        ("sum", plugin("sum", "x", timeperiod=n), x.rolling_sum(n)),
        ("wma", plugin("wma", "x", timeperiod=n), x.rolling_mean(n, weights=weights)),
    ]
    print(f"rows={rows} timeperiod={n}")
    for name, ours, theirs in pairs:
        t = best_of(lambda: df.select(ours), repeat=5)
        base = best_of(lambda: df.select(theirs), repeat=5)
        print(f"  {name:<9} polars {base * 1e3:8.1f} ms   plugin {t * 1e3:8.1f} ms   ratio {t / base:5.2f}")


if __name__ == "__main__":
    main()
