"""Hostile keyword records for every record of the TA indicator plugins:
wrong types, missing and repeated fields, huge and negative values and the
positional forms end in the reader's texts (or a clean size error), never a
crash."""

import math

import polars as pl
import pytest

from norvalis.plugins import plugin
from test_plugins_classic_rolling import KWARGS_TAIL, raw_kwargs_expr

U, B, F = "usize", "u8", "f64"

# record -> (a plugin reading it, its input count, fields in record order, good values)
RECORDS = {
    "SinglePeriodKwargs": ("mom", 1, [("timeperiod", U)], [3]),
    "ApoKwargs": ("apo", 1, [("fastperiod", U), ("slowperiod", U), ("matype", B)], [2, 3, 1]),
    "MacdExtKwargs": ("macdext", 1, [("fastperiod", U), ("fastmatype", B), ("slowperiod", U), ("slowmatype", B),
                                     ("signalperiod", U), ("signalmatype", B)], [3, 0, 5, 2, 2, 6]),
    "MacdFixKwargs": ("macdfix", 1, [("signalperiod", U)], [2]),
    "T3Kwargs": ("t3", 1, [("timeperiod", U), ("vfactor", F)], [2, 0.7]),
    "SarKwargs": ("sar", 2, [("optinacceleration", F), ("optinmaximum", F)], [0.02, 0.2]),
    "UltoscKwargs": ("ultosc", 3, [("timeperiod1", U), ("timeperiod2", U), ("timeperiod3", U)], [2, 3, 5]),
    "StochKwargs": ("stoch", 3, [("fastk_period", U), ("slowk_period", U), ("slowk_matype", B), ("slowd_period", U),
                                 ("slowd_matype", B)], [5, 3, 0, 3, 1]),
    "StochfKwargs": ("stochf", 3, [("fastk_period", U), ("fastd_period", U), ("fastd_matype", B)], [5, 3, 2]),
    "StochrsiKwargs": ("stochrsi", 1, [("timeperiod", U), ("fastk_period", U), ("fastd_period", U),
                                       ("fastd_matype", B)], [5, 3, 3, 6]),
    "DevKwargs": ("stddev", 1, [("timeperiod", U), ("nbdev", F)], [3, 2.0]),
    "AdoscKwargs": ("adosc", 4, [("fastperiod", U), ("slowperiod", U)], [3, 10]),
}

# Every other plugin of a shared record, for the size checks of its own core.
ALSO = {"SinglePeriodKwargs": ["cmo", "rocr", "trix", "trima", "midpoint", "kama", "dema", ("midprice", 2), ("adx", 3),
                               ("adxr", 3), ("dx", 3), ("plus_di", 3), ("minus_di", 3), ("plus_dm", 2),
                               ("minus_dm", 2), ("cci", 3), ("willr", 3), ("aroonosc", 2), ("aroon", 2),
                               "linearreg", "tsf", ("correl", 2), ("beta", 2), ("atr", 3), ("natr", 3)],
        "DevKwargs": ["var"],
        "ApoKwargs": ["ppo"]}

COLS = ["h", "l", "c", "v"]


def df():
    n = 40
    return pl.DataFrame({
        "h": [10.0 + math.sin(i) + 1 for i in range(n)],
        "l": [10.0 + math.sin(i) - 1 for i in range(n)],
        "c": [10.0 + math.sin(i) for i in range(n)],
        "v": [100.0 + i for i in range(n)],
    })


def parse_error(record, obj):
    name, n, _, _ = RECORDS[record]
    with pytest.raises(pl.exceptions.ComputeError) as e:
        df().select(raw_kwargs_expr(name, obj, *COLS[:n]))
    return str(e.value)


def kwargs_text(message):
    return "could not parse kwargs: 'decoding error: " + message + KWARGS_TAIL


def hostile(record):
    """(object, expected reader message) pairs for one record."""
    _, _, fields, good = RECORDS[record]
    names = [f for f, _ in fields]
    full = dict(zip(names, good))
    cases = [
        (None, f"invalid type: unit value, expected struct {record}"),
        (5, f"invalid type: integer `5`, expected struct {record}"),
        ("x", f'invalid type: string "x", expected struct {record}'),
        ({**full, 7: 1}, "invalid type: integer `7`, expected field identifier"),
        ({**full, names[0].encode(): good[0]}, f"duplicate field `{names[0]}`"),
        (good[:-1], f"invalid length {len(good) - 1}, expected struct {record} with {len(good)} "
                    + ("element" if len(good) == 1 else "elements")),
    ]
    for i, (field, kind) in enumerate(fields):
        cases.append(({k: v for k, v in full.items() if k != field}, f"missing field `{field}`"))
        wrong = [(True, f"invalid type: boolean `true`, expected {kind}"),
                 ([1], f"invalid type: sequence, expected {kind}"),
                 ({"a": 1}, f"invalid type: map, expected {kind}"),
                 (b"1", f"invalid type: byte array, expected {kind}"),
                 (2**64, "invalid value: integer too large")]
        if kind == F:
            wrong.append((None, "invalid type: unit value, expected f64"))
        else:
            wrong += [(2.5, f"invalid type: floating point `2.5`, expected {kind}"),
                      (-1, f"invalid value: integer `-1`, expected {kind}")]
        if kind == B:
            wrong.append((256, "invalid value: integer `256`, expected u8"))
        for value, message in wrong:
            cases.append(({**full, field: value}, message))
            cases.append((tuple(good[:i]) + (value,) + tuple(good[i + 1:]), message))
    return cases


@pytest.mark.parametrize("record", list(RECORDS))
def test_hostile_records_end_in_the_reader_texts(record):
    for obj, message in hostile(record):
        assert kwargs_text(message) in parse_error(record, obj), (record, obj)


@pytest.mark.parametrize("record", list(RECORDS))
def test_forms_of_a_good_record_agree(record):
    name, n, fields, good = RECORDS[record]
    names = [f for f, _ in fields]
    frame = df()
    want = frame.select(plugin(name, *COLS[:n], **dict(zip(names, good))).alias("y"))["y"]
    forms = [list(good), tuple(good) + ("surplus",), dict(zip(reversed(names), reversed(good))),
             {**{k.encode(): v for k, v in zip(names, good)}, "unknown": [None]}]
    for obj in forms:
        got = frame.select(raw_kwargs_expr(name, obj, *COLS[:n]).alias("y"))["y"]
        assert got.equals(want), (record, obj)


@pytest.mark.parametrize("record", list(RECORDS))
def test_huge_and_extreme_values_never_crash(record):
    name, n, fields, good = RECORDS[record]
    names = [f for f, _ in fields]
    frame = df()
    extremes = {U: [0, 1, 2**31, 2**63 - 1], B: [0, 6, 7, 255], F: [0.0, -1.0, 1e308, float("inf"), float("nan")]}
    for other in [(name, n)] + [o if isinstance(o, tuple) else (o, 1) for o in ALSO.get(record, [])]:
        for field, kind in fields:
            for value in extremes[kind]:
                kw = dict(zip(names, good))
                kw[field] = value
                try:
                    out = frame.select(plugin(other[0], *COLS[:other[1]], **kw).alias("y"))["y"]
                except pl.exceptions.ComputeError as e:
                    assert "memory allocation failed" in str(e), (other, field, value, str(e))
                else:
                    assert len(out) == frame.height
