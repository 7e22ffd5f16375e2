"""The O(1)-per-row TA plugins against TA-Lib's functions on the same
float64 data, and against Polars' own rolling kernel where one does the same
job, in one run (interleaved repeats, medians). The plugin is timed as a
select on a materialised Polars frame, TA-Lib on the NumPy arrays of the
same columns (zero-copy views). Targets: plugin <= 1.5x TA-Lib, <= 1.0x the
Polars kernel.

Further columns, each timed in the same rounds as the plugin:
- base: the same plugin from another build of the extension (--base PATH to
  its _lib.abi3.so, e.g. a copy of the previous main's), as ours / base;
- twin: a plugin computing the same values under other rules (ta_var and
  var), as plugin / twin;
- bare: a bare C++ loop of the plugin's exact chain over the NumPy arrays
  (bench/bare_chains.cpp, compiled on first use with the project's flags),
  as plugin / bare, and the core's bulk form alone over the same arrays
  (kernel / bare).

TA-Lib is not a dependency of the project: run this from an environment
that has it (its column is left empty otherwise).

    PYTHONPATH=build/dev-NAME/stage python bench/bench_talib.py [rows ...] [--only name,name] [--repeat N] [--min] [--cpu]
        [--base PATH] [--nulls EVERY] [--passes P]

--nulls EVERY puts a null in every input every EVERY rows (TA-Lib and the
bare loops then read NaN there): blocks of rows without one take the cores'
bulk forms, the others go row by row.

A case's label is its plugin's name, or the name and a variant after "@"
(apo@3: apo with matype 3); --only takes labels or plugin names (all their
variants). --passes P times every case P times, one pass over the cases
after another, and keeps each case's best (a busy machine slows whole
stretches of time, which one pass may not escape).
"""

import ctypes
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import polars as pl

from norvalis.plugins import PLUGINS, plugin

try:
    import talib
except ImportError:  # the table is still printed, without TA-Lib's column
    talib = None

P14 = {"timeperiod": 14}
P30 = {"timeperiod": 30}
x = pl.col("c")

# plugin, input columns, plugin keywords, TA-Lib function and keywords (same
# defaults), Polars kernel doing the same job (or None)
CASES = [
    ("sma", "c", {"period": 30}, "SMA", P30, x.rolling_mean(30)),
    ("ema", "c", {"period": 30}, "EMA", P30, x.ewm_mean(span=30, adjust=False)),
    ("rsi", "c", P14, "RSI", P14, None),
    ("atr", "hlc", P14, "ATR", P14, None),
    ("natr", "hlc", P14, "NATR", P14, None),
    ("ta_atr", "hlc", P14, "ATR", P14, None),
    ("ta_natr", "hlc", P14, "NATR", P14, None),
    ("trange", "hlc", {}, "TRANGE", {}, None),
    ("ultosc", "hlc", {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, "ULTOSC",
     {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, None),
    ("bbands", "c", {"timeperiod": 5, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, "BBANDS",
     {"timeperiod": 5, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, None),
    ("mfi", "hlcv", {"period": 14}, "MFI", P14, None),
    ("mom", "c", {"timeperiod": 10}, "MOM", {"timeperiod": 10}, x - x.shift(10)),
    ("roc", "c", {"timeperiod": 10}, "ROC", {"timeperiod": 10}, None),
    ("rocp", "c", {"timeperiod": 10}, "ROCP", {"timeperiod": 10}, x.pct_change(10)),
    ("rocr", "c", {"timeperiod": 10}, "ROCR", {"timeperiod": 10}, None),
    ("rocr100", "c", {"timeperiod": 10}, "ROCR100", {"timeperiod": 10}, None),
    ("trix", "c", P30, "TRIX", P30, None),
    ("cmo", "c", P14, "CMO", P14, None),
    ("apo", "c", {"fastperiod": 12, "slowperiod": 26, "matype": 0}, "APO",
     {"fastperiod": 12, "slowperiod": 26, "matype": 0}, None),
    ("ppo", "c", {"fastperiod": 12, "slowperiod": 26, "matype": 0}, "PPO",
     {"fastperiod": 12, "slowperiod": 26, "matype": 0}, None),
    ("trima", "c", P30, "TRIMA", P30, None),
    ("dema", "c", P30, "DEMA", P30, None),
    ("tema", "c", {"period": 30}, "TEMA", P30, None),
    ("t3", "c", {"timeperiod": 5, "vfactor": 0.7}, "T3", {"timeperiod": 5, "vfactor": 0.7}, None),
    ("kama", "c", P30, "KAMA", P30, None),
    ("wma", "c", P30, "WMA", P30, None),
    ("midpoint", "c", P14, "MIDPOINT", P14, None),
    ("max", "c", P30, "MAX", P30, x.rolling_max(30)),
    ("min", "c", P30, "MIN", P30, x.rolling_min(30)),
    ("maxindex", "c", P30, "MAXINDEX", P30, None),
    ("minindex", "c", P30, "MININDEX", P30, None),
    ("sum", "c", P30, "SUM", P30, x.rolling_sum(30)),
    ("stddev", "c", {"timeperiod": 5, "nbdev": 1.0}, "STDDEV", {"timeperiod": 5, "nbdev": 1.0}, x.rolling_std(5, ddof=0)),
    ("var", "c", {"timeperiod": 5, "nbdev": 1.0}, "VAR", {"timeperiod": 5, "nbdev": 1.0}, x.rolling_var(5, ddof=0)),
    ("ta_stddev", "c", {"period": 5, "nbdev": 1.0}, "STDDEV", {"timeperiod": 5, "nbdev": 1.0}, x.rolling_std(5, ddof=0)),
    ("ta_var", "c", {"period": 5, "nbdev": 1.0}, "VAR", {"timeperiod": 5, "nbdev": 1.0}, x.rolling_var(5, ddof=0)),
    ("macd", "c", {"fast": 12, "slow": 26, "signal": 9}, "MACD", {"fastperiod": 12, "slowperiod": 26, "signalperiod": 9},
     None),
    ("macdfix", "c", {"signalperiod": 9}, "MACDFIX", {"signalperiod": 9}, None),
    ("stochrsi", "c", {"timeperiod": 14, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}, "STOCHRSI",
     {"timeperiod": 14, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}, None),
    ("linearreg", "c", P14, "LINEARREG", P14, None),
    ("midprice", "hl", P14, "MIDPRICE", P14, None),
    ("plus_dm", "hl", P14, "PLUS_DM", P14, None),
    ("minus_dm", "hl", P14, "MINUS_DM", P14, None),
    ("aroon", "hl", P14, "AROON", P14, None),
    ("aroonosc", "hl", P14, "AROONOSC", P14, None),
    ("sar", "hl", {"optinacceleration": 0.02, "optinmaximum": 0.2}, "SAR", {"acceleration": 0.02, "maximum": 0.2}, None),
    ("beta", "hl", {"timeperiod": 5}, "BETA", {"timeperiod": 5}, None),
    ("correl", "hl", P30, "CORREL", P30, None),
    ("adx", "hlc", P14, "ADX", P14, None),
    ("adxr", "hlc", P14, "ADXR", P14, None),
    ("dx", "hlc", P14, "DX", P14, None),
    ("plus_di", "hlc", P14, "PLUS_DI", P14, None),
    ("minus_di", "hlc", P14, "MINUS_DI", P14, None),
    ("cci", "hlc", P14, "CCI", P14, None),
    ("willr", "hlc", P14, "WILLR", P14, None),
    ("stoch", "hlc", {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0},
     "STOCH", {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0}, None),
    ("stochf", "hlc", {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}, "STOCHF",
     {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}, None),
    ("obv", "cv", {}, "OBV", {}, None),
    ("ad", "hlcv", {}, "AD", {}, None),
    ("adosc", "hlcv", {"fastperiod": 3, "slowperiod": 10}, "ADOSC", {"fastperiod": 3, "slowperiod": 10}, None),
    ("bop", "ohlc", {}, "BOP", {}, None),
    ("avgprice", "ohlc", {}, "AVGPRICE", {}, None),
    ("medprice", "hl", {}, "MEDPRICE", {}, None),
    ("typprice", "hlc", {}, "TYPPRICE", {}, None),
    ("wclprice", "hlc", {}, "WCLPRICE", {}, None),
    ("add", "hl", {}, "ADD", {}, None),
    ("div", "hl", {}, "DIV", {}, None),
    ("sqrt", "c", {}, "SQRT", {}, None),
    ("ht_trendline", "c", {}, "HT_TRENDLINE", {}, None),
    ("ht_dcperiod", "c", {}, "HT_DCPERIOD", {}, None),
    ("ht_dcphase", "c", {}, "HT_DCPHASE", {}, None),
    ("ht_phasor", "c", {}, "HT_PHASOR", {}, None),
    ("ht_sine", "c", {}, "HT_SINE", {}, None),
    ("ht_trendmode", "c", {}, "HT_TRENDMODE", {}, None),
]

# Variants over the moving-average kinds and long windows.
MA = {"fastperiod": 12, "slowperiod": 26}
CASES += [(f"{f}@{m}", "c", dict(MA, matype=m), f.upper(), dict(MA, matype=m), None)
          for f in ("apo", "ppo") for m in range(9)]
CASES += [(f"macdext@{a}{b}{c}", "c",
           {"fastperiod": 12, "fastmatype": a, "slowperiod": 26, "slowmatype": b, "signalperiod": 9,
            "signalmatype": c}, "MACDEXT",
           {"fastperiod": 12, "fastmatype": a, "slowperiod": 26, "slowmatype": b, "signalperiod": 9,
            "signalmatype": c}, None)
          for a, b, c in ((0, 0, 0), (1, 1, 1), (2, 2, 2), (3, 3, 3), (4, 4, 4), (5, 5, 5), (6, 6, 6),
                          (7, 7, 7), (8, 8, 8), (0, 1, 2))]
CASES += [(f"stoch@{a}{b}", "hlc", {"fastk_period": 5, "slowk_period": 3, "slowk_matype": a, "slowd_period": 3,
                                    "slowd_matype": b}, "STOCH",
           {"fastk_period": 5, "slowk_period": 3, "slowk_matype": a, "slowd_period": 3, "slowd_matype": b}, None)
          for a, b in ((1, 1), (2, 2), (5, 5), (6, 6), (8, 8))]
CASES += [(f"stochf@{m}", "hlc", {"fastk_period": 5, "fastd_period": 3, "fastd_matype": m}, "STOCHF",
           {"fastk_period": 5, "fastd_period": 3, "fastd_matype": m}, None) for m in (1, 2, 5, 6, 8)]
CASES += [(f"{f}@{p}", cols, {"timeperiod": p}, f.upper(), {"timeperiod": p}, None)
          for f, cols in (("trima", "c"), ("cci", "hlc")) for p in (14, 200, 2000)]


# plugin: its twin and the twin's keywords
TWINS = {
    "ta_var": ("var", {"timeperiod": 5, "nbdev": 1.0}),
    "ta_stddev": ("stddev", {"timeperiod": 5, "nbdev": 1.0}),
    "ta_atr": ("atr", P14),
    "ta_natr": ("natr", P14),
}

# plugin: the bare_chains.cpp function names (bare loop, core alone) and the period
BARE = {
    "atr": ("bare_atr", "kernel_atr", 14),
    "natr": ("bare_natr", "kernel_natr", 14),
    "ta_atr": ("bare_atr", "kernel_atr", 14),
    "ta_natr": ("bare_natr", "kernel_natr", 14),
}


def bare_library():
    """bench/bare_chains.cpp built with the project's flags (once per source
    version), loaded with ctypes."""
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "bare_chains.cpp")
    so = os.path.join(tempfile.gettempdir(), f"norvalis_bare_chains_{int(os.stat(src).st_mtime)}.so")
    if not os.path.exists(so):
        subprocess.run(["g++", "-std=c++20", "-O2", "-ffp-contract=off", "-shared", "-fPIC",
                        "-I", os.path.join(here, "..", "src"), src, "-o", so + ".tmp"], check=True)
        os.replace(so + ".tmp", so)
    lib = ctypes.CDLL(so)
    p = ctypes.POINTER(ctypes.c_double)
    for names in BARE.values():
        for fn in names[:2]:
            getattr(lib, fn).argtypes = [p, p, p, p, ctypes.c_int64, ctypes.c_int64]
    return lib


def bare_call(lib, fn, arrays, period):
    args = [a.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for a in arrays]
    f, n = getattr(lib, fn), len(arrays[0])

    def call():
        out = np.empty(n)
        f(*args, out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), n, period)
        return out

    return call


def base_plugin(path, name, cols, kw):
    """The plugin `name` from the extension file at `path`."""
    from polars.plugins import register_plugin_function

    return register_plugin_function(plugin_path=path, function_name=name, args=[pl.col(c) for c in cols],
                                    kwargs=kw or None, is_elementwise=False,
                                    changes_length=PLUGINS[name].changes_length)


def frame(rows, seed=13):
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, rows)))
    o = c * (1 + rng.normal(0, 0.0005, rows))
    return pl.DataFrame({"o": o, "h": np.maximum(o, c) * (1 + rng.random(rows) * 0.001),
                         "l": np.minimum(o, c) * (1 - rng.random(rows) * 0.001), "c": c,
                         "v": np.floor(rng.random(rows) * 1e4) + 1.0})


def timings(fns, repeat, pick, clock=time.perf_counter):
    """pick (median or min) of the times of each fn on `clock`, the calls
    interleaved in a fresh random order every round so that drifting load
    hits all alike."""
    times = [[] for _ in fns]
    for f in fns:
        f()  # warm-up
    order = list(range(len(fns)))
    for _ in range(repeat):
        random.shuffle(order)
        for i in order:
            t0 = clock()
            fns[i]()
            times[i].append(clock() - t0)
    return [pick(t) for t in times]


def run(rows, only, repeat, pick, clock, base, nulls, passes):
    df = frame(rows)
    if nulls:
        hole = pl.int_range(pl.len()) % nulls == 3
        df = df.with_columns(pl.when(hole).then(None).otherwise(pl.col(k)).alias(k) for k in df.columns)
    arrays = {k: df[k].to_numpy() for k in df.columns}
    lib = bare_library()
    what = "thread CPU time" if clock is time.thread_time else "wall time"
    heads = [("base", "ours/base"), ("TA-Lib", "ratio"), ("Polars", "ratio"), ("twin", "ratio"), ("bare", "ratio"),
             ("kernel", "k/bare")]
    best, load = {}, list(os.getloadavg())
    for _ in range(passes):
        for case in CASES:
            if only and case[0] not in only and case[0].split("@")[0] not in only:
                continue
            t = time_case(df, arrays, lib, case, repeat, pick, clock, base)
            best[case[0]] = t if case[0] not in best else {k: min(v, best[case[0]][k]) for k, v in t.items()}
        load = [max(a, b) for a, b in zip(load, os.getloadavg())]
    print(f"rows={rows:,}{f'  a null every {nulls} rows' if nulls else ''}  load {' '.join(f'{v:.2f}' for v in load)}"
          f"  (ms, {pick.__name__} {what} of {repeat}{f', best of {passes} passes, highest load seen' if passes > 1 else ''})")
    print(f"  {'plugin':<13}{'plugin':>9}" + "".join(f"{a:>9}{b:>10}" for a, b in heads))
    for name, t in best.items():
        line = f"  {name:<13}{t['plugin'] * 1e3:9.2f}"
        for label, _ in heads:
            if label not in t:
                line += f"{'':>19}"
                continue
            num = t["kernel"] if label == "kernel" else t["plugin"]
            den = t["bare"] if label == "kernel" else t[label]
            line += f"{t[label] * 1e3:9.2f}{num / den:10.2f}"
        print(line, flush=True)


def time_case(df, arrays, lib, case, repeat, pick, clock, base):
    """The times of one case's plugin and of its baselines, by column label."""
    label, cols, kw, fn, fn_kw, polars_expr = case
    name = label.split("@")[0]
    heads = ["base", "TA-Lib", "Polars", "twin", "bare", "kernel"]
    expr = plugin(name, *cols, **kw)
    ours = lambda: df.select(expr)  # noqa: E731
    # column label: the baseline's call (None where it has none)
    others = {h: None for h in heads}
    if base:
        bexpr = base_plugin(base, name, cols, kw)
        others["base"] = lambda: df.select(bexpr)
    if talib is not None:
        ta = getattr(talib, fn)
        ta_args = [arrays[k] for k in cols]
        others["TA-Lib"] = lambda: ta(*ta_args, **fn_kw)
    if polars_expr is not None:
        others["Polars"] = lambda: df.select(polars_expr)
    if name in TWINS:
        texpr = plugin(TWINS[name][0], *cols, **TWINS[name][1])
        others["twin"] = lambda: df.select(texpr)
    if name in BARE:
        bare, kernel, period = BARE[name]
        others["bare"] = bare_call(lib, bare, [arrays[k] for k in cols], period)
        others["kernel"] = bare_call(lib, kernel, [arrays[k] for k in cols], period)
    timed = [k for k, f in others.items() if f is not None]
    return dict(zip(["plugin"] + timed, timings([ours] + [others[k] for k in timed], repeat, pick, clock)))


def main():
    args = sys.argv[1:]
    only, repeat, sizes, pick, clock, base, nulls, passes = set(), 15, [], statistics.median, time.perf_counter, None, 0, 1
    while args:
        a = args.pop(0)
        if a == "--only":
            only = set(args.pop(0).split(","))
        elif a == "--min":  # minima instead of medians: steadier on a busy machine
            pick = min
        elif a == "--cpu":  # the calling thread's CPU time: all three run on it; a busy machine preempts less
            clock = time.thread_time
        elif a == "--base":  # another build's extension file, timed beside ours
            base = os.path.abspath(args.pop(0))
        elif a == "--nulls":
            nulls = int(args.pop(0))
        elif a == "--passes":
            passes = int(args.pop(0))
        elif a == "--repeat":
            repeat = int(args.pop(0))
        else:
            sizes.append(int(a))
    for rows in sizes or [1_000_000, 10_000_000]:
        run(rows, only, repeat, pick, clock, base, nulls, passes)


if __name__ == "__main__":
    main()
