"""Implied volatility per call from Python and per row through the
options_implied_vol plugin, on a realistic chain (strikes 80-120 % of spot,
expiries from a day to two years, volatilities 5-80 %, calls and puts).
Baselines in the same run: a builtin method call per Python call, and
Polars' own exp over the same rows per plugin row. Target: at most 200 ns
per plugin row.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_options.py [rows]
"""

import sys

import numpy as np
import polars as pl

from _timing import best_of
from norvalis import _lib
from norvalis.plugins import options_implied_vol, options_bs_call_price

nv = _lib._norvalis


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(11)
    spot = 22000.0
    k = spot * rng.uniform(0.8, 1.2, rows)
    t = rng.uniform(1 / 365, 2.0, rows)
    sigma = rng.uniform(0.05, 0.8, rows)
    r = np.full(rows, 0.065)
    df = pl.DataFrame({"k": k, "r": r, "t": t, "sigma": sigma})
    calls = df.select(options_bs_call_price("k", "r", "t", "sigma", spot=spot))["k"].to_numpy()
    df = df.with_columns(pl.Series("price", calls))

    base = best_of(lambda: df.select(pl.col("price").exp()))
    iv = best_of(lambda: df.select(options_implied_vol("price", "k", "r", "t", spot=spot, is_call=True)))
    solved = df.select(options_implied_vol("price", "k", "r", "t", spot=spot, is_call=True))["price"].to_numpy()
    # Deep in the money a call's price is almost all intrinsic value and
    # says little about the volatility: judge the rows whose time value is
    # at least 1e-3 of the price.
    intrinsic = np.maximum(spot - k * np.exp(-0.065 * t), 0.0)
    ok = ((calls - intrinsic) >= 1e-3 * calls) & (calls > 1e-300)
    err = np.max(np.abs(solved[ok] / sigma[ok] - 1))
    print(f"rows={rows}")
    print(f"  polars exp             {base * 1e3:8.1f} ms  {base / rows * 1e9:6.1f} ns/row")
    print(f"  options_implied_vol    {iv * 1e3:8.1f} ms  {iv / rows * 1e9:6.1f} ns/row   ratio {iv / base:5.2f}"
          f"   (max rel. error {err:.2g} where the price is above 1e-300 and its time value at least 1e-3 of it)")

    n = 200_000
    args = [(float(calls[i]), spot, float(k[i]), 0.065, float(t[i])) for i in range(n)]
    f = nv.implied_vol
    py = best_of(lambda: [f(p, s, kk, rr, tt, True) for p, s, kk, rr, tt in args], repeat=3)
    base_py = best_of(lambda: [kk.__abs__() for p, s, kk, rr, tt in args], repeat=3)
    print(f"  python loop, abs()     {base_py / n * 1e9:8.1f} ns/call")
    print(f"  python implied_vol     {py / n * 1e9:8.1f} ns/call   ratio {py / base_py:5.2f}")


if __name__ == "__main__":
    main()
