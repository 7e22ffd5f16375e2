"""The research functions of _backtest on a large frame, each against one
plain backtest run of the same data measured in the same process.

1M bars by default. Measured (best of --repeats):
  plain run      engine.run(df): one single-book backtest, the unit below
  mc paths       monte_carlo_return_paths_py, 1,000 paths x 252 bars forward,
                 over the run's 1M-bar equity curve
  mc bootstrap   monte_carlo_trade_bootstrap_py, 1,000 simulations over its
                 trades
  wf plain       run_walk_forward_py, 5 folds (train 500k, test 100k bars)
  wf grid        run_walk_forward_optimize_py, the same 5 folds x 20 variants
                 (20 signal columns, periods 10..48): 100 training backtests
                 of 500k bars and 5 out-of-sample ones
  wf tpe         the same with optimizer="tpe", n_trials=5
  baseline       a Polars built-in: pct_change of close, summed
Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_research.py
"""

import argparse
import math

import polars as pl
from _timing import best_of

from norvalis._lib import _backtest as bt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=1_000_000)
    ap.add_argument("--variants", type=int, default=20)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    n = args.bars
    periods = [10 + 2 * k for k in range(args.variants)]
    idx = pl.int_range(0, n, eager=True)
    df = pl.DataFrame({
        "timestamp": idx * 60 + 1_700_000_000,
        "close": [100.0 + 5.0 * math.sin(i / 50.0) + 1e-4 * i for i in range(n)],
    }).with_columns(
        pl.when((idx // p) % 2 == 0).then(10.0).otherwise(-10.0).alias(f"sig_{p}") for p in periods
    ).with_columns(signal=pl.col(f"sig_{periods[0]}"))
    config = bt.BacktestConfig(execution_delay="same_bar")
    engine = bt.BacktestEngine(config)
    variants = [({"period": float(p)}, f"sig_{p}") for p in periods]
    train, test = n // 2, n // 10

    result = engine.run(df)
    t_run = best_of(lambda: engine.run(df), repeat=args.repeats)
    t_base = best_of(lambda: df.select(pl.col("close").pct_change().sum()), repeat=args.repeats)
    rows = [
        ("plain run", t_run),
        ("mc paths (1000 x 252)", best_of(lambda: bt.monte_carlo_return_paths_py(result), repeat=args.repeats)),
        ("mc bootstrap (1000)", best_of(lambda: bt.monte_carlo_trade_bootstrap_py(result), repeat=args.repeats)),
        ("wf plain (5 folds)", best_of(lambda: bt.run_walk_forward_py(df, config, train, test), repeat=args.repeats)),
        (f"wf grid (5 folds x {len(variants)})",
         best_of(lambda: bt.run_walk_forward_optimize_py(df, config, train, test, variants), repeat=1, warmup=False)),
        ("wf tpe (5 folds, 5 trials)",
         best_of(lambda: bt.run_walk_forward_optimize_py(df, config, train, test, variants, optimizer="tpe", n_trials=5),
                 repeat=1, warmup=False)),
        ("baseline: polars pct_change().sum()", t_base),
    ]
    print(f"{n} bars, {result.trades.height} trades, {len(variants)} variants")
    for name, t in rows:
        print(f"  {name:38s} {t * 1e3:10.2f} ms   x{t / t_run:8.2f} plain run   x{t / t_base:9.2f} baseline")


if __name__ == "__main__":
    main()
