"""Streaming classes and batch functions over the classic function set (RSI,
MACD, ATR, ADX, Aroon, CCI, the stochastic, SAR, KAMA, T3, momentum, DEMA,
ROC, Williams %R, the Hilbert-transform measures, A/D, its oscillator and
OBV): first values, degenerate periods, records, NaN input, sizes and
argument errors as tables. Class, batch function and plugin agree in
test_parity.py."""

import math
import sys
import struct
from typing import NamedTuple

import numpy as np
import pytest

from norvalis import _norvalis as nv

NAN = math.nan


# ---- helpers -----------------------------------------------------------------


class Case(NamedTuple):
    """A class with its constructor keywords. The batch function is the
    lower-case name, called with the same keywords and one sequence per bar
    argument of "next" (the batch calls "input" "series")."""

    cls: str
    params: dict

    def __str__(self):
        return f"{self.cls}({', '.join(map(str, self.params.values()))})"


# The column that feeds each bar argument of "next".
COLUMN = {"input": "c", "price": "c", "high": "h", "low": "l", "close": "c", "volume": "v"}
SEQUENCES = set(COLUMN) | {"series"}


def names_in(signature):
    return [p.strip() for p in signature.strip("()").split(",") if p.strip()]


def bar_names(cls):
    return names_in(getattr(nv, cls).next.__text_signature__)[1:]  # without $self


def scalars(cls, args):
    """Constructor arguments keyed by name (from the batch function's
    signature, which every Python version reports)."""
    names = [n for n in names_in(getattr(nv, cls.lower()).__text_signature__) if n not in SEQUENCES]
    return dict(zip(names, args))


def sequences(cls, columns):
    """Batch keywords of the bar arguments, from their columns."""
    return {("series" if n == "input" else n): c for n, c in zip(bar_names(cls), columns)}


def random_ohlcv(n, seed):
    """A random-walk OHLCV frame with price gaps and flat bars."""
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, n)))
    c *= np.where(rng.random(n) < 0.005, rng.choice([0.7, 1.4], n), 1.0).cumprod()
    o = c * (1 + rng.normal(0, 0.003, n))
    h = np.maximum(o, c) * (1 + rng.random(n) * 0.01)
    low = np.minimum(o, c) * (1 - rng.random(n) * 0.01)
    flat = rng.random(n) < 0.02
    h[flat] = low[flat] = c[flat]
    cols = {"h": h, "l": low, "c": c, "v": np.floor(rng.random(n) * 1e4)}
    return {k: v.tolist() for k, v in cols.items()}


CLEAN = random_ohlcv(4000, 11)


def row(v):
    """A result as a tuple of floats: a float alone, or a record's fields."""
    if isinstance(v, tuple):
        return v
    if isinstance(v, float):
        return (v,)
    return tuple(getattr(v, name) for name in dir(v) if not name.startswith("_"))


def has_number(r):
    return any(not math.isnan(x) for x in row(r))


def bits(v):
    """A value's exact identity: the bits of a float (every NaN alike)."""
    if isinstance(v, tuple):
        return tuple(bits(x) for x in v)
    if isinstance(v, float):
        return "nan" if math.isnan(v) else struct.pack("<d", v)
    return v


def assert_rows_equal(got, want, label):
    assert len(got) == len(want), label
    for i, (g, w) in enumerate(zip(got, want)):
        assert bits(g) == bits(w), f"{label}: row {i}: {g!r} != {w!r}"


def feed(obj, bars):
    return [obj.next(*b) for b in bars]


def columns(case, data):
    return [data[COLUMN[n]] for n in bar_names(case.cls)]


def stream_of(case, cols):
    return feed(getattr(nv, case.cls)(**case.params), zip(*cols))


def stream(case, data):
    return stream_of(case, columns(case, data))


# ---- first values and degenerate periods -------------------------------------

# (class, constructor arguments, the call that gives the first number; None: never)
FIRST_VALUES = [
    ("Rsi", (14,), 15), ("Rsi", (1,), None), ("Rsi", (0,), None),
    ("Macd", (12, 26, 9), 34), ("Macd", (3, 5, 2), 6), ("Macd", (5, 3, 2), 6), ("Macd", (3, 5, 1), 5),
    ("Atr", (14,), 1), ("Atr", (0,), 1),
    ("Adx", (14,), 28), ("Adx", (1,), None), ("Adx", (0,), None),
    ("Aroon", (2,), 3), ("Aroon", (14,), 15), ("Aroon", (1,), None),
    ("Cci", (2,), 2), ("Cci", (20,), 20), ("Cci", (1,), None),
    ("Stoch", (5, 3, 3), 9), ("Stoch", (1, 1, 1), 1), ("Stoch", (1, 1, 0), None), ("Stoch", (0, 1, 1), None),
    ("Sar", (0.02, 0.2), 2),
    ("Kama", (10,), 11), ("Kama", (1,), 2), ("Kama", (0,), None),
    ("T3", (5, 0.7), 25), ("T3", (1, 0.7), 1), ("T3", (0, 0.7), None),
    ("Mom", (2,), 3), ("Mom", (0,), 1),
    ("Dema", (5,), 9), ("Dema", (1,), 1), ("Dema", (0,), None),
    ("Roc", (2,), 3), ("Roc", (0,), 1),
    ("Willr", (3,), 3), ("Willr", (1,), None), ("Willr", (0,), None),
    ("HtDcPeriod", (), 33), ("HtPhasor", (), 33),
    ("HtDcPhase", (), 64), ("HtSine", (), 64), ("HtTrendMode", (), 64),
    ("Ad", (), 1), ("Adosc", (3, 10), 10), ("Adosc", (10, 3), 10), ("Adosc", (0, 10), None),
    ("Obv", (), 1),
]


@pytest.mark.parametrize("cls, args, first", FIRST_VALUES, ids=str)
def test_first_value_position(cls, args, first):
    case = Case(cls, scalars(cls, args))
    rows = [row(v) for v in stream(case, {k: v[:200] for k, v in CLEAN.items()})]
    ready = [i + 1 for i, r in enumerate(rows) if has_number(r)]
    if first is None:
        assert not ready
        return
    assert ready[0] == first
    # Every field is a number from the first value on.
    assert all(not math.isnan(x) for r in rows[first - 1:] for x in r)


def test_values_of_the_streaming_classes():
    assert nv.Atr(14).next(10.0, 8.0, 9.0) == 2.0
    assert feed(nv.Atr(3), [(10, 8, 9), (11, 9, 10)]) == [2.0, 2.0]
    rising = feed(nv.Rsi(14), [(float(i),) for i in range(20)])
    assert all(math.isnan(v) for v in rising[:14]) and rising[14:] == [100.0] * 6
    assert feed(nv.Ad(), [(10, 8, 10, 100), (10, 10, 10, 50)]) == [100.0, 100.0]
    assert feed(nv.Obv(), [(5, 100), (6, 50), (6, 30), (4, 10)]) == [100.0, 150.0, 150.0, 140.0]
    up = feed(nv.Aroon(2), [(1, 1), (3, 0), (2, 0.5)])
    falling = feed(nv.Aroon(2), [(3, 3), (2, 2), (1, 1)])
    assert (up[2].up, up[2].down, falling[2].up, falling[2].down) == (50.0, 50.0, 0.0, 100.0)
    flat = feed(nv.Stoch(5, 3, 3), [(10.0, 10.0, 10.0)] * 9)
    assert (flat[8].k, flat[8].d) == (50.0, 50.0)
    assert feed(nv.Willr(3), [(10, 8, 9), (11, 9, 10), (12, 10, 10)])[2] == -50.0
    assert feed(nv.Willr(3), [(10, 8, 9), (11, 9, 10), (12, 10, 8)])[2] == -100.0
    assert feed(nv.Cci(2), [(3, 1, 2), (4, 0, 2)])[1] == 0.0
    assert math.isnan(nv.Sar(0.02, 0.2).next(10.0, 9.0))
    assert feed(nv.Sar(0.02, 0.2), [(10, 9), (11, 10)])[1] == 9.0
    assert feed(nv.Mom(2), [(1,), (2,), (4,), (7,)])[2:] == [3.0, 5.0]
    assert feed(nv.Roc(2), [(1,), (2,), (4,), (7,)])[2:] == [300.0, 250.0]
    assert feed(nv.Roc(1), [(0,), (5,)])[1] == 0.0
    assert feed(nv.Kama(1), [(1.0,), (10.0,)])[1] == pytest.approx(1.0 + 9.0 * (4 / 9), rel=1e-15)
    assert feed(nv.T3(1, 0.7), [(3.5,), (4.25,)]) == pytest.approx([3.5, 4.25], rel=1e-14)
    signal1 = feed(nv.Macd(3, 5, 1), [(x,) for x in (1.0, 3.0, 2.0, 5.0, 4.0, 6.0)])
    assert all((r.signal, r.histogram) == (r.macd, 0.0) for r in signal1[4:])


RECORDS = [("Macd", (12, 26, 9), nv.MacdResult), ("Stoch", (5, 3, 3), nv.StochResult), ("Aroon", (14,), nv.AroonResult),
           ("HtPhasor", (), nv.PhasorResult), ("HtSine", (), nv.HtSineResult)]


@pytest.mark.parametrize("cls, args, record", RECORDS, ids=[r[0] for r in RECORDS])
def test_record_results(cls, args, record):
    case = Case(cls, scalars(cls, args))
    assert {type(v) for v in stream(case, {k: v[:70] for k, v in CLEAN.items()})} == {record}


def test_warm_up_results():
    macd = feed(nv.Macd(12, 26, 9), [(x,) for x in CLEAN["c"][:33]])
    assert all(math.isnan(r.macd) and math.isnan(r.signal) and math.isnan(r.histogram) for r in macd)
    phasor = feed(nv.HtPhasor(), [(x,) for x in CLEAN["c"][:32]])
    assert all(math.isnan(r.in_phase) and math.isnan(r.quadrature) for r in phasor)
    mode = feed(nv.HtTrendMode(), [(x,) for x in CLEAN["c"][:300]])
    assert all(type(v) is float for v in mode)
    assert all(math.isnan(v) for v in mode[:63]) and set(mode[63:]) == {0.0, 1.0}


# ---- the batch functions -----------------------------------------------------

# (call, expected)
BATCH_VALUES = [
    (lambda: nv.rsi(2, [1.0, 2.0, 1.0, 2.0]), [NAN, NAN, 50.0, 75.0]),
    (lambda: nv.rsi(2, [1.0, 2.0, 3.0]), [NAN, NAN, 100.0]),
    (lambda: nv.rsi(2, [3.0, 2.0, 1.0]), [NAN, NAN, 0.0]),
    (lambda: nv.rsi(2, [1.0, NAN, 2.0, 3.0]), [NAN] * 4),
    (lambda: nv.rsi(0, [1.0, 2.0, 3.0]), [NAN] * 3),
    (lambda: nv.obv([1.0, 2.0, 2.0, 1.0], [10.0, 20.0, 30.0, 40.0]), [10.0, 30.0, 30.0, -10.0]),
    (lambda: nv.ad([10.0, 5.0], [8.0, 5.0], [10.0, 5.0], [100.0, 7.0]), [100.0, 100.0]),
    (lambda: nv.atr(14, [10.0], [8.0], [9.0]), [2.0]),
    (lambda: nv.mom(series=[1.0, 2.0, 4.0, 7.0], period=2), [NAN, NAN, 3.0, 5.0]),
    (lambda: nv.roc(2, (1, 2, 4, 7)), [NAN, NAN, 300.0, 250.0]),
    (lambda: nv.dema(1, range(3)), [0.0, 1.0, 2.0]),
    (lambda: nv.adosc([1.0] * 3, [0.0] * 3, [1.0] * 3, [1.0] * 3, 0, 10), [NAN] * 3),
]


@pytest.mark.parametrize("call, expected", BATCH_VALUES)
def test_batch_values(call, expected):
    assert_rows_equal(call(), expected, "batch")


# ---- NaN input ---------------------------------------------------------------

# (class, arguments, bars, expected outputs; None: not pinned). NaN reaches the
# core unchanged, and the batch function gives what the class gives.
NAN_CASES = [
    # A running average: one NaN spoils it for good.
    ("Rsi", (2,), [(1.0,), (NAN,), (2.0,), (3.0,), (4.0,)], [NAN] * 5),
    # The EMA chains skip a NaN and go on as if it had not been there.
    ("Dema", (1,), [(1.0,), (NAN,), (3.0,)], [1.0, NAN, 3.0]),
    ("T3", (1, 0.7), [(1.0,), (NAN,), (3.0,)], [1.0, NAN, 3.0]),
    # Windows recover once the NaN has left them.
    ("Mom", (1,), [(1.0,), (NAN,), (3.0,), (4.0,)], [NAN, NAN, NAN, 1.0]),
    ("Willr", (2,), [(10.0, 8.0, 9.0), (NAN, NAN, NAN), (11.0, 9.0, 10.0), (12.0, 10.0, 11.0)],
     [NAN, NAN, None, -100 / 3]),
    # A NaN volume or close poisons the A/D line; a NaN high only adds nothing.
    ("Ad", (), [(10.0, 8.0, 10.0, NAN), (10.0, 8.0, 10.0, 1.0)], [NAN, NAN]),
    ("Ad", (), [(NAN, 8.0, 10.0, 5.0), (10.0, 8.0, 10.0, 1.0)], [0.0, 1.0]),
    ("Obv", (), [(1.0, 10.0), (NAN, 5.0), (2.0, 7.0)], [10.0, 10.0, 10.0]),
    # The true range passes over a NaN high.
    ("Atr", (1,), [(10.0, 8.0, 9.0), (NAN, 8.0, 9.0), (11.0, 9.0, 10.0)], [2.0, 1.0, 2.0]),
]


@pytest.mark.parametrize("cls, args, bars, expected", NAN_CASES, ids=str)
def test_nan_input(cls, args, bars, expected):
    got = feed(getattr(nv, cls)(*args), bars)
    pinned = [i for i, e in enumerate(expected) if e is not None]
    assert_rows_equal([got[i] for i in pinned], [expected[i] for i in pinned], cls)
    batched = getattr(nv, cls.lower())(**scalars(cls, args), **sequences(cls, map(list, zip(*bars))))
    assert_rows_equal(batched, got, cls + " batch")


# ---- argument errors ---------------------------------------------------------


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: nv.Mom(-1), OverflowError, None),
        (lambda: nv.Rsi(2**64), OverflowError, None),
        (lambda: nv.Sar("x", 0.2), TypeError, "argument 'acceleration': "),
        (lambda: nv.T3(5, "0.7"), TypeError, "argument 'v_factor': "),
        (lambda: nv.Macd(12, 26), TypeError, "Macd.__new__() missing 1 required positional argument: 'signal'"),
        (lambda: nv.Stoch(5, 3, 3, 1), TypeError, "Stoch.__new__() takes 3 positional arguments but 4 were given"),
        (lambda: nv.HtSine(1), TypeError, "HtSine.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: nv.Ad().next(1.0, 2.0, 3.0), TypeError, "Ad.next() missing 1 required positional argument: 'volume'"),
        (lambda: nv.Obv().next(1.0, volume="2"), TypeError, "argument 'volume': "),
        (lambda: nv.Aroon(period=2).next(1.0, low=1.0, high=2.0), TypeError,
         "Aroon.next() got multiple values for argument 'high'"),
        (lambda: nv.adosc(3, 10, [1.0], [1.0], [1.0], [1.0]), TypeError, "argument 'high': "),
        (lambda: nv.stoch(5, 3, 3, [1.0], [1.0], [1.0]), TypeError, "argument 'high': "),
        (lambda: nv.htdcperiod("abc"), TypeError, "argument 'series': Can't extract `str` to `Vec`"),
        (lambda: nv.htdcperiod(), TypeError, "htdcperiod() missing 1 required positional argument: 'series'"),
        (lambda: nv.sar(0.02, 0.2, [1.0], {1: 2}), TypeError,
         "argument 'low': 'dict' object cannot be converted to 'Sequence'"),
        (lambda: nv.macd(12, 26, -9, "x"), OverflowError, None),
        (lambda: nv.cci(14, [1.0], [1.0], [1.0, None]), TypeError, "argument 'close': "),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    if text is None:
        assert "argument" not in str(e.value)
    else:
        assert str(e.value).startswith(text)


def test_bad_bar_leaves_the_state_alone():
    a, b = nv.Rsi(2), nv.Rsi(2)
    for x in (1.0, 2.0):
        a.next(x), b.next(x)
    with pytest.raises(TypeError):
        a.next("3")
    assert a.next(True) == b.next(1.0)


# (class, arguments with a window too large for memory)
HUGE = [
    ("Kama", (2**62,)), ("Mom", (2**64 - 1,)), ("Roc", (2**63,)), ("Cci", (2**40,)), ("Cci", (2**64 - 1,)),
    ("Willr", (2**64 - 1,)), ("Aroon", (2**64 - 1,)), ("Stoch", (2**62, 3, 3)), ("Stoch", (5, 2**62, 3)),
    ("Stoch", (5, 3, 2**64 - 1)),
]


@pytest.mark.parametrize("cls, args", HUGE, ids=str)
def test_unallocatable_windows_are_memory_errors(cls, args):
    with pytest.raises(MemoryError):
        getattr(nv, cls)(*args)
    with pytest.raises(MemoryError):
        getattr(nv, cls.lower())(**scalars(cls, args), **sequences(cls, [[1.0]] * len(bar_names(cls))))


@pytest.mark.parametrize("cls, args", [("Rsi", (2**64 - 1,)), ("Adx", (2**64 - 1,)), ("Dema", (2**63,)),
                                       ("Macd", (2**63, 2**64 - 1, 2**62)), ("Adosc", (2**64 - 1, 3))], ids=str)
def test_huge_periods_without_a_window_only_wait(cls, args):
    obj = getattr(nv, cls)(*args)
    assert not any(has_number(obj.next(*[1.0] * len(bar_names(cls)))) for _ in range(5))


# ---- registration ------------------------------------------------------------

ORDER = ["Stoch", "Ad", "Adosc", "stoch", "ad", "adosc"] + [
    n for cls in ["Rsi", "Macd", "Atr", "Adx", "Cci", "Aroon", "Kama", "T3", "Sar", "Mom", "Roc", "Willr", "Dema",
                  "Obv", "HtDcPeriod", "HtPhasor", "HtDcPhase", "HtSine", "HtTrendMode"] for n in (cls, cls.lower())]


SIGNATURES = {
    "stoch": "(high, low, close, fastk, slowk, slowd)", "ad": "(high, low, close, volume)",
    "adosc": "(high, low, close, volume, fast, slow)", "rsi": "(period, series)",
    "macd": "(fast, slow, signal, series)", "atr": "(period, high, low, close)", "adx": "(period, high, low, close)",
    "cci": "(period, high, low, close)", "aroon": "(period, high, low)", "kama": "(period, series)",
    "t3": "(period, v_factor, series)", "sar": "(acceleration, maximum, high, low)", "mom": "(period, series)",
    "roc": "(period, series)", "willr": "(period, high, low, close)", "dema": "(period, series)",
    "obv": "(price, volume)", "htdcperiod": "(series)", "htphasor": "(series)", "htdcphase": "(series)",
    "htsine": "(series)", "httrendmode": "(series)",
}


def test_registered_in_order_with_their_documentation():
    assert [n for n in nv.__all__ if n in ORDER] == ORDER
    for name in ORDER:
        obj = getattr(nv, name)
        if name in SIGNATURES:
            assert (obj.__module__, obj.__text_signature__) == ("_norvalis", SIGNATURES[name])
            continue
        assert obj.__module__ == "builtins"
        # Classes among the first 75 additions carry no docstring, the paired ones the shared one.
        assert (obj.__doc__ == "") == (name in ("Stoch", "Ad", "Adosc")), name
    assert nv.Obv.next.__text_signature__ == "($self, price, volume)"
    assert nv.Stoch.next.__text_signature__ == "($self, high, low, close)"
    assert nv.HtSine.next.__text_signature__ == "($self, input)"
    if sys.version_info >= (3, 10):
        assert nv.T3.__text_signature__ == "(period, v_factor)"
        assert nv.HtSine.__text_signature__ == "()"
