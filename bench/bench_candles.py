"""All 61 candlestick plugins on one 1M-row OHLC frame, each against a
four-input Polars expression that touches every row (o + h + l + c), in one
run; prints both timings and their ratio (target <= 3 for every pattern).

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_candles.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis import plugins


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(7)
    close = 100.0 + np.cumsum(rng.standard_normal(rows))
    open_ = close + 0.5 * rng.standard_normal(rows)
    high = np.maximum(open_, close) + np.abs(rng.standard_normal(rows))
    low = np.minimum(open_, close) - np.abs(rng.standard_normal(rows))
    df = pl.DataFrame({"o": open_, "h": high, "l": low, "c": close})

    def baseline():
        return df.select(pl.col("o") + pl.col("h") + pl.col("l") + pl.col("c"))

    print(f"rows={rows}")
    print(f"  o + h + l + c            {best_of(baseline, repeat=11) * 1e3:8.2f} ms")
    worst = 0.0
    for name in sorted(n for n in plugins.PLUGINS if n.startswith("cdl_")):
        expr = plugins.plugin(name, "o", "h", "l", "c")
        t = best_of(lambda: df.select(expr))
        # The baseline again beside each pattern: on a shared machine the
        # load changes during the run, and each ratio compares like with like.
        base = best_of(baseline, repeat=5)
        worst = max(worst, t / base)
        print(f"  {name:<24} {t * 1e3:8.2f} ms   ratio {t / base:5.2f}   (o + h + l + c {base * 1e3:.2f} ms)")
    print(f"  worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
