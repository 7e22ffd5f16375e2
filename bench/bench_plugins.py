"""The sma plugin against Polars' own rolling_mean on the same 10M-row
column, in one run; prints both timings and their ratio (target <= 1.5).

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_plugins.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis.plugins import ema, rsi, sma


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    period = 20
    rng = np.random.default_rng(7)
    df = pl.DataFrame({"x": 100.0 + np.cumsum(rng.standard_normal(rows))})

    base = best_of(lambda: df.select(pl.col("x").rolling_mean(period, min_samples=1)))
    print(f"rows={rows} period={period}")
    print(f"  polars rolling_mean   {base * 1e3:8.1f} ms")
    for name, expr in [
        ("sma plugin", sma("x", period=period)),
        ("ema plugin", ema("x", period=period)),
        ("rsi plugin", rsi("x", timeperiod=period)),
    ]:
        t = best_of(lambda: df.select(expr))
        print(f"  {name:<20}  {t * 1e3:8.1f} ms   ratio {t / base:5.2f}")

    # Same check on a column with nulls (validity bitmap path).
    dn = df.with_columns(pl.when(pl.int_range(pl.len()) % 10 == 3).then(None).otherwise(pl.col("x")).alias("x"))
    base_n = best_of(lambda: dn.select(pl.col("x").rolling_mean(period, min_samples=1)))
    t_n = best_of(lambda: dn.select(sma("x", period=period)))
    print(f"  with 10% nulls: rolling_mean {base_n * 1e3:.1f} ms, sma plugin {t_n * 1e3:.1f} ms, ratio {t_n / base_n:.2f}")


if __name__ == "__main__":
    main()
