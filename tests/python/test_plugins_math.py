"""The fifteen math-transform plugins: each row through the C library's
function, nulls kept, NaN rows canonical, domain errors as NaN or infinities,
through real Polars queries; below Polars (ctypes) the result's name, its
missing validity bitmap, the ignored keyword bytes and the failures."""

import math
import random
import struct

import polars as pl
import pytest

from norvalis.plugins import PLUGINS, plugin
from _support import raw_plugin
from test_plugin_protocol import (COMPUTE_ARGS, FIELD_ARGS, LIB, Counter, InputSeries, call, last_error,
                                  read_result, records)

NAN, INF = math.nan, math.inf
CANONICAL_NAN = struct.pack("<Q", 0x7FF8000000000000)

# plugin -> the same function of Python's math module (the C library's),
# for arguments inside its domain (rounding keeps the sign of x).
FUNCTIONS = {
    "acos": math.acos, "asin": math.asin, "atan": math.atan, "ceil": lambda x: math.copysign(math.ceil(x), x),
    "cos": math.cos, "cosh": math.cosh, "exp": math.exp, "floor": lambda x: math.copysign(math.floor(x), x),
    "ln": math.log, "log10": math.log10, "sin": math.sin, "sinh": math.sinh, "sqrt": math.sqrt,
    "tan": math.tan, "tanh": math.tanh,
}
for _name in FUNCTIONS:
    getattr(LIB, "_polars_plugin_" + _name).argtypes = COMPUTE_ARGS
    getattr(LIB, "_polars_plugin_field_" + _name).argtypes = FIELD_ARGS


def bits(v):
    return None if v is None else struct.pack("<d", v)


def run(name, *cols, **data):
    df = pl.DataFrame({k: pl.Series(v, dtype=pl.Float64) if isinstance(v, list) else v for k, v in data.items()})
    return df.select(plugin(name, *(cols or list(data)[:1])).alias("y"))["y"]


def test_fifteen_rows():
    assert {n: PLUGINS[n][:2] for n in FUNCTIONS} == {n: (("x",), ()) for n in FUNCTIONS}


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_values_are_the_libraries(name):
    rng = random.Random(name)
    if name in ("acos", "asin"):
        xs = [rng.uniform(-1, 1) for _ in range(200)]
    elif name in ("ln", "log10", "sqrt"):
        xs = [rng.uniform(0, 1e6) for _ in range(200)] + [1e-300, 5e-324]
    else:
        xs = [rng.uniform(-700, 700) for _ in range(100)] + [rng.uniform(-3, 3) for _ in range(100)]
    if name not in ("ln", "log10"):
        xs += [0.0, -0.0]
    got = run(name, x=xs).to_list()
    assert [bits(g) for g in got] == [bits(FUNCTIONS[name](x)) for x in xs]


# (plugin, inputs, expected); None is a null row.
EDGES = [
    ("acos", [None, NAN, 0.5, 2.0], [None, NAN, math.acos(0.5), NAN]),
    ("asin", [-1.5, 1.0], [NAN, math.pi / 2]),
    ("ln", [0.0, -0.0, -1.0, 1.0], [-INF, -INF, NAN, 0.0]),
    ("log10", [-0.0, 1000.0, -INF], [-INF, 3.0, NAN]),
    ("sqrt", [-4.0, -0.0, INF, 2.25], [NAN, -0.0, INF, 1.5]),
    ("ceil", [-0.5, 0.5, -0.0, INF, -INF], [-0.0, 1.0, -0.0, INF, -INF]),
    ("floor", [-0.5, 0.5, -0.0, 1e300], [-1.0, 0.0, -0.0, 1e300]),
    ("exp", [710.0, -INF, 0.0, -1000.0], [INF, 0.0, 1.0, 0.0]),
    ("tanh", [INF, -INF], [1.0, -1.0]),
    ("atan", [-INF, INF], [-math.pi / 2, math.pi / 2]),
    ("sinh", [1000.0, -1000.0], [INF, -INF]),
    ("cosh", [-1000.0, 0.0], [INF, 1.0]),
    ("sin", [INF, None], [NAN, None]),
    ("cos", [-INF], [NAN]),
    ("tan", [INF, 0.0], [NAN, 0.0]),
]


@pytest.mark.parametrize("name, xs, want", EDGES, ids=[e[0] for e in EDGES])
def test_edge_values(name, xs, want):
    got = run(name, x=xs).to_list()
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if w is None or (isinstance(w, float) and math.isnan(w)):
            assert (g is None) if w is None else math.isnan(g), (got, want)
        else:
            assert bits(g) == bits(w), (got, want)


def test_frames_and_types():
    # A second input is refused whatever its type; an empty column gives an
    # empty column.
    df = pl.DataFrame({"x": [0.25, None], "n": [1, 2]})
    assert df.select(raw_plugin("sqrt", "x"))["x"].to_list() == [0.5, None]
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `sqrt` takes 1 input column, got 2"):
        df.select(raw_plugin("sqrt", "x", "n"))
    assert run("exp", x=[]).to_list() == []
    # The field export answers the first input's name with Float64 whatever
    # its type; computing on a non-Float64 column fails with the type error.
    for dtype, text in ((pl.Int64, "Int64"), (pl.Float32, "Float32")):
        q = pl.DataFrame({"n": pl.Series([1, 2], dtype=dtype)}).lazy().select(plugin("cos", "n"))
        assert q.collect_schema() == {"n": pl.Float64}
        with pytest.raises(Exception, match=f"expected `Float64`, got `{text}` for series with name `n`"):
            q.collect()


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_below_polars(name):
    c = Counter()
    negative_nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000001))[0]
    # Keyword bytes are never read: garbage is accepted.
    res = read_result(call(name, records(InputSeries(c, "in", [(0, [negative_nan, 0.5])])), 1, b"\x80garbage"))
    out_name, fmt, vals, validity, nulls = res
    assert (out_name, fmt, validity, nulls) == ("", "g", None, 0)
    assert bits(vals[0]) == CANONICAL_NAN and bits(vals[1]) == bits(FUNCTIONS[name](0.5))
    # No input at all.
    call(name, records(), 0, b"")
    assert last_error() == f"plugin `{name}` takes 1 input column, got 0"
