"""Windows that cannot fit in the memory available: a MemoryError naming the
window, raised before anything is allocated, for every class and batch
function of `_norvalis`, and never an abort or an out-of-memory kill."""

import os
import subprocess
import sys
import textwrap

import polars as pl
import pytest

from norvalis import _norvalis as nv
from norvalis.plugins import sma as sma_expr

REFUSED = "memory allocation failed: a window of "


def run_child(body):
    """Runs `body` in a fresh interpreter whose address space is limited to
    what it has mapped after the imports plus 512 MiB (Polars' threads are
    started first); returns its stdout."""
    code = textwrap.dedent(
        """
        import resource
        import polars as pl
        from norvalis import _norvalis as nv
        from norvalis.plugins import sma as sma_expr

        def mapped():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

        pl.DataFrame({"x": [1.0, 2.0]}).select(sma_expr("x", period=2))
        limit = mapped() + (512 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        """
    ) + textwrap.dedent(body)
    # One malloc arena for every thread: a worker thread of Polars' pool that
    # makes its first allocation after the limit is set would otherwise need
    # a fresh arena's worth of address space, and its allocator aborts the
    # child when the windows tried here have left too little of it.
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return done.stdout


@pytest.mark.parametrize("make", [lambda n: nv.Sma(n), lambda n: nv.sma(n, [1.0, 2.0])], ids=["Sma", "sma"])
@pytest.mark.parametrize("n, rest", [(2**40, "needs 17592186044416 bytes, more than the "),
                                     (2**63, "is too large to allocate")])
def test_the_error_names_the_window(make, n, rest):
    with pytest.raises(MemoryError) as e:
        make(n)
    assert str(e.value).startswith(f"{REFUSED}{n} values {rest}")


def test_windows_beyond_an_address_space_limit():
    out = run_child(
        """
        df = pl.DataFrame({"x": [1.0, 2.0]})
        for make in (lambda n: nv.Sma(n), lambda n: nv.sma(n, [1.0]), lambda n: nv.Wma(n),
                     lambda n: df.select(sma_expr("x", period=n))):
            for n in (2**26, 2**40):
                try:
                    make(n)
                    print("built", n)
                except (MemoryError, pl.exceptions.ComputeError) as e:
                    print(str(e).splitlines()[0])
        print(nv.Sma(3).next(1.0))  # small windows are untouched by the limit
        """
    )
    lines = out.splitlines()
    assert len(lines) == 9 and lines[-1] == "1.0", out
    for line, n in zip(lines, [2**26, 2**40] * 4):
        assert REFUSED + str(n) + " values needs " in line, out


def test_every_class_and_batch_function_checks_its_windows():
    """Every integer parameter of every class and batch function, set to 2**27
    and 2**40 under an address-space limit: either the object is built (the
    parameter reserves nothing up front), or the call is refused with an
    ordinary error; a MemoryError must name the window (an anonymous one
    means a window allocated without the check)."""
    out = run_child(
        """
        import re

        # Arguments tried, in turn, for a parameter until the call accepts
        # its type; sequences are empty, so a batch function builds its core
        # and stops.
        TRIALS = [3, [], True, nv.SwissMode.SMA]

        def parameters(obj):
            sig = getattr(obj, "__text_signature__", None) or ""
            return [p.strip() for p in sig.strip("()").split(",") if p.strip() and not p.strip().startswith("$")]

        def baseline(obj, names):
            args = {n: 0 for n in names}
            for _ in range(len(TRIALS) * len(names) + 1):
                try:
                    obj(**{n: TRIALS[i] for n, i in args.items()})
                    return {n: TRIALS[i] for n, i in args.items()}
                except TypeError as e:
                    m = re.search(r"argument '(\\w+)'", str(e))
                    if not m or m.group(1) not in args or args[m.group(1)] + 1 == len(TRIALS):
                        return None
                    args[m.group(1)] += 1
                except BaseException:
                    return None
            return None

        checked = 0
        for name in nv.__all__:
            obj = getattr(nv, name)
            names = parameters(obj)
            base = baseline(obj, names) if names else None
            for p in [p for p in names if base and type(base[p]) is int]:
                for n in (2**27, 2**40):
                    try:
                        obj(**dict(base, **{p: n}))
                    except MemoryError as e:
                        if not str(e).startswith("memory allocation failed: a window of "):
                            print("UNCHECKED", name, p, n, repr(str(e)))
                    except BaseException:
                        pass
                    checked += 1
        print("checked", checked)
        """
    )
    assert "UNCHECKED" not in out, out
    assert int(out.split()[-1]) > 200, out


def test_plugin_and_class_share_the_message():
    with pytest.raises(pl.exceptions.ComputeError) as e:
        pl.DataFrame({"x": [1.0, 2.0]}).select(sma_expr("x", period=2**40))
    assert f"{REFUSED}{2**40} values needs 17592186044416 bytes, more than the " in str(e.value)


# Classes whose windows grow with the bars they hold: built with a window
# of 2**26 values they cost next to nothing until it fills, and a few bars
# go through at once. (Checked in a child with a time limit: the windows
# used to be made whole, gigabytes and many seconds per class.)
LAZY = {
    "MarketStructure": "swing_strength", "GeometricPatternScanner": "swing_strength", "Frama": "length",
    "Madh": "short_length dominant_cycle", "Aroon": "period", "Willr": "period", "Cci": "period", "Sma": "period",
    "Wma": "period", "Hma": "period", "Donchian": "period", "Ichimoku": "tenkan kijun senkou_b",
    "Stoch": "fastk slowk slowd", "TtmSqueeze": "period", "Vortex": "period", "ChoppinessIndex": "period",
    "CorrelationCycle": "period", "MarketState": "period", "CorrelationTrend": "length", "Dmh": "length",
    "Hann": "period", "Hamming": "period", "TriangleFilter": "length", "Rsih": "length", "Kama": "period",
    "Mad": "short_period long_period", "HurstExponent": "length", "VolumeProfile": "period",
}


def test_long_windows_cost_nothing_until_they_fill():
    code = textwrap.dedent(
        """
        import inspect, os, sys, time
        from norvalis import _norvalis as nv

        def resident():
            return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        big = 2**26
        defaults = {"multiplier": 2.0, "mult_bb": 2.0, "mult_kc": 1.5, "threshold": 9.0, "pedestal": 10.0, "bins": 4}
        for name, long_params in LAZY.items():
            cls = getattr(nv, name)
            params = [p.strip() for p in cls.__text_signature__.strip("()").split(",")]
            kwargs = {p: big if p in long_params.split() else defaults[p] for p in params}
            bar_len = len(cls.next.__text_signature__.split(",")) - 1
            before, start = resident(), time.perf_counter()
            obj = cls(**kwargs)
            for i in range(5):
                obj.next(*[100.0 + i, 99.0 + i, 99.5 + i][:bar_len] + [1000.0] * max(0, bar_len - 3))
            print(name, resident() - before, time.perf_counter() - start)
        """
    )
    done = subprocess.run([sys.executable, "-c", f"LAZY = {LAZY!r}\n" + code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr[-4000:]
    seen = {}
    for line in done.stdout.splitlines():
        name, grown, seconds = line.split()
        seen[name] = (int(grown), float(seconds))
    assert set(seen) == set(LAZY)
    for name, (grown, seconds) in seen.items():
        assert grown < 16 << 20 and seconds < 1.0, (name, grown, seconds)
