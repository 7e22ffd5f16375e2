"""A short tour of norvalis: streaming and batch indicators, plugins in a
Polars query, a backtest with a walk-forward study, and its HTML tearsheet."""

import math
import os
import tempfile

import polars as pl

import norvalis
from norvalis._backtest import BacktestConfig, BacktestEngine, run_walk_forward_py
from norvalis._norvalis import Ema, Sma, ema, sma
from norvalis.plugins import plugin, rsi
from norvalis.plugins import sma as sma_expr

print(f"norvalis {norvalis.__version__}\n")

# A synthetic price path: a drift plus two cycles.
closes = [100.0 + 0.05 * i + 3.0 * math.sin(i / 9.0) + 1.5 * math.sin(i / 2.7) for i in range(300)]

# 1. Streaming: feed one bar at a time, get that bar's value back.
fast, slow = Ema(10), Sma(30)
last = [(fast.next(c), slow.next(c)) for c in closes][-1]
print(f"streaming  EMA(10) = {last[0]:.4f}   SMA(30) = {last[1]:.4f}")

# 2. Batch: the same indicators over a whole sequence at once.
print(f"batch      EMA(10) = {ema(10, closes)[-1]:.4f}   SMA(30) = {sma(30, closes)[-1]:.4f}\n")

# 3. Plugins: the same library runs inside a Polars query.
# One bar a day from 2024-01-01 (Unix seconds).
df = pl.DataFrame({"timestamp": [1_704_067_200 + 86_400 * i for i in range(len(closes))], "close": closes})
df = df.with_columns(
    sma_expr("close", period=10).alias("fast"),
    sma_expr("close", period=30).alias("slow"),
    rsi("close", timeperiod=14).alias("rsi14"),
    plugin("macd", "close", fast=12, slow=26, signal=9).alias("macd"),
)
print(df.select("timestamp", "close", "fast", "slow", "rsi14").tail(5), "\n")

# 4. Backtest a moving-average crossover: hold 100 units while fast > slow.
signals = df.with_columns(pl.when(pl.col("fast") > pl.col("slow")).then(100.0).otherwise(0.0).alias("signal"))
engine_config = BacktestConfig(initial_cash=100_000, commission_bps=5, slippage_bps=2)
engine = BacktestEngine(engine_config)
report = engine.backtest_with_report(signals.select("timestamp", "close", "signal"))
metrics = report.metrics()
print(f"backtest   trades = {metrics['num_trades']:.0f}   total return = {metrics['total_return']:.2%}   "
      f"final equity = {metrics['final_equity']:,.2f}")
print(report.trades.head(3), "\n")

# 5. Walk-forward: the same rule judged on windows it has not seen (120 bars
# in, 40 out, rolled forward).
folds = run_walk_forward_py(signals.select("timestamp", "close", "signal"), engine_config, 120, 40)
print(folds.select("fold_id", "oos_start_ts", "total_return", "sharpe_ratio"), "\n")

path = os.path.join(tempfile.gettempdir(), "norvalis_tearsheet.html")
report.save_html(path, title="Moving-average crossover")
print(f"tearsheet written to {path} ({os.path.getsize(path):,} bytes)")
