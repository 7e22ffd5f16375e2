"""A single-book backtest from Python on a large Polars frame, and how much of
its time the frame exchange takes.

1M bars by default; the signal flips between +10 and -10 units every 20 bars.
Measured (best of --repeats):
  run            engine.run(df) end to end (frame in, simulation, result out)
  frame in       the same call stopped right after the import (a configured
                 signal column that does not exist raises KeyError then)
  frames out     result.trades and result.equity_curve as Polars frames
  ipc route      engine.run on an object that only has write_ipc (the
                 fallback for non-Arrow objects), for comparison
  numpy floor    the same arithmetic in NumPy on the same columns: the
                 cumulative sum of position x price change (the equity
                 curve of a costless book); `run` is also given as a ratio
                 to it.
  baseline       a Polars built-in over the same frame in the same process:
                 pct_change of close, summed; ratios are against it.
Then --symbols symbols x --bars bars (8 x 1M by default) in one long frame,
run as independent books and as one shared-capital account, beside the
same NumPy floor over all rows.
Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_backtest.py
"""

import argparse
import math

import numpy as np
import polars as pl
from _timing import best_of

from norvalis._lib import _backtest as bt


class IpcOnly:
    def __init__(self, df):
        self.df = df

    def write_ipc(self, buf):
        self.df.write_ipc(buf)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=1_000_000)
    ap.add_argument("--period", type=int, default=20)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--symbols", type=int, default=8)
    args = ap.parse_args()

    n = args.bars
    df = pl.DataFrame({
        "timestamp": pl.int_range(0, n, eager=True) * 60 + 1_700_000_000,
        "close": [100.0 + 5.0 * math.sin(i / 50.0) + 1e-4 * i for i in range(n)],
        "signal": [10.0 if (i // args.period) % 2 == 0 else -10.0 for i in range(n)],
    })
    engine = bt.BacktestEngine(bt.BacktestConfig(execution_delay="same_bar"))
    import_only = bt.BacktestEngine(bt.BacktestConfig(signal_col="__absent__"))

    def stop_after_import():
        try:
            import_only.run(df)
        except KeyError:
            pass

    result = engine.run(df)
    t_run = best_of(lambda: engine.run(df), repeat=args.repeats)
    t_in = best_of(stop_after_import, repeat=args.repeats)
    t_out = best_of(lambda: (result.trades, result.equity_curve), repeat=args.repeats)
    t_ipc = best_of(lambda: engine.run(IpcOnly(df)), repeat=max(1, args.repeats // 2))
    t_base = best_of(lambda: df.select(pl.col("close").pct_change().sum()), repeat=args.repeats)

    def numpy_floor(frame):
        close = frame["close"].to_numpy()
        position = frame["signal"].to_numpy()
        return 100000.0 + np.concatenate(([0.0], np.cumsum(position[:-1] * np.diff(close))))

    t_numpy = best_of(lambda: numpy_floor(df), repeat=args.repeats)

    trades = result.trades.height
    print(f"{n} bars, signal flips every {args.period} bars, {trades} trades")
    rows = [
        ("run (end to end)", t_run),
        ("frame in (stream import)", t_in),
        ("frames out (trades + equity)", t_out),
        ("run via write_ipc route", t_ipc),
        ("numpy floor: cumsum(position x diff)", t_numpy),
        ("baseline: polars pct_change().sum()", t_base),
    ]
    for name, t in rows:
        print(f"  {name:38s} {t * 1e3:9.2f} ms   x{t / t_base:7.2f} baseline")
    print(f"  run / numpy floor: x{t_run / t_numpy:.2f}")
    exchange = t_in + t_out
    print(f"  frame exchange share of a run plus reading both frames: "
          f"{100.0 * exchange / (t_run + t_out):.3f}%")

    k = args.symbols
    multi = pl.DataFrame({
        "timestamp": (pl.int_range(0, n * k, eager=True) // k) * 60 + 1_700_000_000,
        "symbol": [f"SYM{j}" for j in range(k)] * n,
        "close": np.repeat(df["close"].to_numpy(), k) * np.tile(1.0 + 0.01 * np.arange(k), n),
        "signal": np.repeat(df["signal"].to_numpy() / 100.0, k),
    })
    books = bt.BacktestEngine(bt.BacktestConfig(symbol_col="symbol"))
    shared = bt.BacktestEngine(bt.BacktestConfig(symbol_col="symbol", portfolio_mode="shared_capital"))
    repeats = max(1, args.repeats // 2)
    t_books = best_of(lambda: books.run(multi), repeat=repeats)
    t_shared = best_of(lambda: shared.run(multi), repeat=repeats)
    t_multi_numpy = best_of(lambda: numpy_floor(multi), repeat=repeats)
    print(f"{k} symbols x {n} bars ({n * k} rows)")
    for name, t in (("independent books: run", t_books), ("shared capital: run", t_shared),
                    ("numpy floor over all rows", t_multi_numpy)):
        print(f"  {name:38s} {t * 1e3:9.2f} ms   {n * k / t / 1e6:7.2f} Mrows/s   x{t / t_multi_numpy:6.2f} floor")


if __name__ == "__main__":
    main()
