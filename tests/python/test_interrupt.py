"""Long calls stop on a signal: Ctrl-C (SIGINT) raises KeyboardInterrupt
from inside a long loop within a second or two, and an object whose call was
stopped is left as it was before the call. Parameters that make a single
call's work exceed any use are refused before anything runs.

Every signal case runs in a child process of its own (a call that does not
stop must not hang the test run); the children run side by side."""

import inspect
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import polars as pl
import pytest

from norvalis import _norvalis as nv
from norvalis._lib import _backtest as bt


def finished_backtest():
    close = [10.0 + i + (-1.5 if i % 3 == 2 else 0.0) for i in range(30)]
    df = pl.DataFrame({"timestamp": list(range(30)), "close": close, "signal": [1.0] * 30})
    return bt.BacktestEngine(bt.BacktestConfig(initial_cash=1000.0)).run(df)


# Set-up shared by the children: the extension, the test probes (SpinProbe:
# next(units) counts its calls, then spins `units` units of work, changing
# its state as it goes, and returns the count of calls), some inputs and a
# finished backtest.
PRELUDE = """
import ctypes, math, signal, sys, threading, time
import polars as pl
from norvalis import _lib, _norvalis as nv
from norvalis._lib import _backtest as bt
_probes = ctypes.PyDLL(_lib.__file__).norvalis_binding_test_probes
_probes.restype = ctypes.py_object
probes = _probes()
def wave(n):
    return [100.0 + 5.0 * math.sin(i / 7.0) + (i % 11) * 0.1 for i in range(n)]
""" + inspect.getsource(finished_backtest)

SAVE_TO_FIFO = """
import os, stat, tempfile
fifo = os.path.join(tempfile.mkdtemp(), "pipe")
os.mkfifo(fifo)
report = bt.BacktestEngine().backtest_with_report(
    pl.DataFrame({"timestamp": list(range(3000)), "close": wave(3000), "signal": [float(i % 4 < 2) for i in range(3000)]}))
"""
FIFO_KEPT = "assert stat.S_ISFIFO(os.stat(fifo).st_mode)\nos.remove(fifo)\nos.rmdir(os.path.dirname(fifo))"

# Returns of `n` assets over `t` periods sharing a market factor, and their
# covariance, for the portfolio calls.
PORTFOLIO = """
import numpy as np
from norvalis import _portfolio as pf
rng = np.random.default_rng(1)
def market(t, n):
    return rng.normal(0, 0.01, (t, 1)) + rng.normal(0, 0.01, (t, n)) * rng.uniform(0.5, 2.0, n)
def cov_of(n):
    return np.cov(market(n + 100, n), rowvar=False)
"""

# name: (set-up, the long call, what must hold after KeyboardInterrupt).
# Each call would run for many seconds (a minute or more for most).
LONG_CALLS = {
    "stream kept as it was": (
        "p = probes['SpinProbe'](); p.next(10.0)",
        "p.next(1e13)",
        "assert p.next(0.0) == 2.0",
    ),
    "batch": ("", "probes['spin_probe']([1e13])", ""),
    "GriffithsPredictor forecast": (
        "p = nv.GriffithsPredictor(10, 40, 1000, 10_000_000)\nfor x in wave(999): p.next(x)",
        "p.next(1.0)",
        "",
    ),
    "griffithspredictor": ("", "nv.griffithspredictor(10, 40, 1000, 10_000_000, wave(2000))", ""),
    "EhlersAutocorrelation": ("p = nv.EhlersAutocorrelation(2**17, 2**16)", "p.next(1.0)", ""),
    "ehlersautocorrelation": ("", "nv.ehlersautocorrelation(2**14, 2**14, wave(1000))", ""),
    "griffithsspectrum": ("", "nv.griffithsspectrum(8, 519, 2**12, wave(20_000))", ""),
    "griffithsdominantcycle": ("", "nv.griffithsdominantcycle(8, 519, 2**12, wave(20_000))", ""),
    "griffiths_dominant_cycle_features": ("", "nv.griffiths_dominant_cycle_features(8, 519, 2**12, wave(20_000))", ""),
    "cycletrendanalytics": ("", "nv.cycletrendanalytics(wave(20_000), 1, 2**21)", ""),
    "volumeprofile": ("", "nv.volumeprofile(wave(20_000), [1.0] * 20_000, 10, 2**22)", ""),
    "dsma": ("", "nv.dsma(2**22, wave(20_000))", ""),
    "fit_gaussian_hmm": ("", "nv.fit_gaussian_hmm([x * (1 + i % 13 * 0.1) for i, x in enumerate(wave(5000))], 30, "
                         "2**32 - 1, False)", ""),
    "run_walk_forward_py": (
        "n = 200_000\n"
        "df = pl.DataFrame({'timestamp': list(range(n)), 'close': wave(n), 'signal': [1.0] * n})",
        "bt.run_walk_forward_py(df, bt.BacktestConfig(), 1000, 1000, 1)",
        "",
    ),
    # A bounded quadratic program of thousands of steps after one
    # decomposition, and a cross product. (risk_parity stops between its
    # Newton steps, one factorisation each: a call long enough to tell has
    # steps too long for the promise above on a busy machine.)
    "min_variance bounded": (PORTFOLIO + "n = 1600\ncov = cov_of(n)", "pf.min_variance(cov, [(0.0, 2.0 / n)] * n)", ""),
    "max_sharpe bounded": (PORTFOLIO + "n = 1600\ncov = cov_of(n)",
                           "pf.max_sharpe([0.05] * n, cov, [(0.0, 2.0 / n)] * n)", ""),
    "sample_cov": (PORTFOLIO + "x = market(30_000, 1500)", "pf.sample_cov(x)", ""),
    "monte_carlo_return_paths_py": (
        "result = finished_backtest()",
        "bt.monte_carlo_return_paths_py(result, n_simulations=10**6, n_bars_forward=10**6)",
        "",
    ),
    # A FIFO waits for its reader, then for each pipe-ful to be read: the
    # page (about 250 KB) stops part-way into a reader that never reads.
    "save_html to a FIFO without a reader": (SAVE_TO_FIFO, "report.save_html(fifo)", FIFO_KEPT),
    "save_html to a FIFO whose reader does not read": (
        SAVE_TO_FIFO + "reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)",
        "report.save_html(fifo)",
        FIFO_KEPT + "\nassert os.read(reader, 15) == b'<!DOCTYPE html>'",
    ),
}


# Under AddressSanitizer the bounded programs' one decomposition, which no
# signal can cut short, alone runs past the promise above with the other
# children beside it: those two are left to the plain build.
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    for name in ("min_variance bounded", "max_sharpe bounded"):
        del LONG_CALLS[name]


def child_code(setup, call, after):
    body = f"""
{PRELUDE}
{setup}
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("finished", flush=True)
{after}
print("ok", flush=True)
"""
    return textwrap.dedent(body)


def start(code):
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=os.environ)


def first_lines(children, timeout):
    """{name: (first line or None, seconds until it came)} over all children
    at once."""
    begun, got = time.monotonic(), {}
    waiting = {proc.stdout: name for name, proc in children.items()}
    while waiting:
        left = timeout - (time.monotonic() - begun)
        ready, _, _ = select.select(list(waiting), [], [], max(left, 0.0))
        if not ready:
            break
        for f in ready:
            got[waiting.pop(f)] = (f.readline().decode().strip(), time.monotonic() - begun)
    return {name: got.get(name, (None, timeout)) for name in children}


def finish(proc, timeout=30):
    """The rest of the child's output (killed at the time limit)."""
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return proc.stdout.read().decode(), proc.stderr.read().decode()


# The calls whose last unit of work (one decomposition, one block of the
# cross product) no signal can cut run apart from the rest, two at a time:
# beside the twenty other children on two cores, three such units sharing
# the cores took up to 2.3 s.
UNCUT = ("min_variance bounded", "max_sharpe bounded", "sample_cov")
ROUNDS = {
    "most calls": [name for name in LONG_CALLS if name not in UNCUT],
    "bounded portfolios": [name for name in UNCUT[:2] if name in LONG_CALLS],
    "cross product": [UNCUT[2]],
}


@pytest.mark.parametrize("names", [v for v in ROUNDS.values() if v], ids=[k for k, v in ROUNDS.items() if v])
def test_long_calls_stop_on_ctrl_c(names):
    children = {name: start(child_code(*LONG_CALLS[name])) for name in names}
    problems = {}
    try:
        for name, (line, _) in first_lines(children, 120).items():
            if line != "ready":
                problems[name] = f"no start: {line!r} {finish(children.pop(name))}"
        time.sleep(0.3)
        for proc in children.values():
            proc.send_signal(signal.SIGINT)
        for name, (line, waited) in first_lines(children, 10).items():
            out, err = finish(children[name])
            if line != "interrupted" or waited > 2.0:
                problems[name] = f"{line!r} after {waited:.2f} s: {out} {err}"
            elif out.split() != ["ok"] or children[name].returncode != 0:
                problems[name] = f"after the interruption: {out} {err}"
    finally:
        for proc in children.values():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    assert not problems


# A handler that returns lets the call complete; one that raises stops it
# with its own exception; one that calls the same object again gets
# RuntimeError; another thread calling the object while a handler runs waits
# for the call (a deadlock would hang the child: it is killed at the time
# limit). Each case sets an alarm (SIGALRM) that goes off during the call.
HANDLER_CASES = {
    "returning handler": """
        seen = []
        signal.signal(signal.SIGALRM, lambda *a: seen.append(1))
        p = probes['SpinProbe']()
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        assert p.next(3e8) == 1.0 and seen == [1]
        assert p.next(0.0) == 2.0
    """,
    "raising handler": """
        def stop(*a):
            raise TimeoutError("alarm")
        signal.signal(signal.SIGALRM, stop)
        p = probes['SpinProbe']()
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            p.next(1e13)
        except TimeoutError as e:
            assert str(e) == "alarm"
        assert p.next(0.0) == 1.0
    """,
    "handler calling the same object": """
        p = probes['SpinProbe']()
        def again(*a):
            p.next(0.0)
        signal.signal(signal.SIGALRM, again)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            p.next(1e13)
        except RuntimeError as e:
            assert str(e) == "SpinProbe.next() called again while a call on the same object is in progress", e
        assert p.next(0.0) == 1.0
    """,
    "thread calling during a handler": """
        p = probes['SpinProbe']()
        go, results = threading.Event(), []
        def other():
            go.wait()
            results.append(p.next(0.0))
        def pause(*a):
            go.set()
            time.sleep(0.3)
        t = threading.Thread(target=other)
        t.start()
        signal.signal(signal.SIGALRM, pause)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        first = p.next(5e8)
        t.join()
        assert (first, results) == (1.0, [2.0]), (first, results)
    """,
}


def test_signal_handlers_run_inside_long_calls():
    children = {name: start(PRELUDE + textwrap.dedent(code) + "\nprint('ok')\n") for name, code in
                HANDLER_CASES.items()}
    problems = {}
    for name, proc in children.items():
        out, err = finish(proc)
        if out.split() != ["ok"] or proc.returncode != 0:
            problems[name] = (out, err)
    assert not problems


@pytest.mark.parametrize("call, text", [
    (lambda: nv.GriffithsPredictor(10, 40, 40, 2**40), "bars_fwd must be at most 10000000, got 1099511627776"),
    (lambda: nv.griffithspredictor(10, 40, 40, 10**7 + 1, [1.0]), "bars_fwd must be at most 10000000, got 10000001"),
    (lambda: bt.monte_carlo_return_paths_py(finished_backtest(), n_bars_forward=2**40),
     "Invalid input: n_bars_forward must be at most 10000000, got 1099511627776"),
])
def test_work_beyond_any_use_is_refused_up_front(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_largest_forecast_is_accepted():
    p = nv.GriffithsPredictor(10, 40, 4, 10**7)
    assert [p.next(x) for x in (1.0, 2.0, 3.0)] == [0.0, 0.0, 0.0]
