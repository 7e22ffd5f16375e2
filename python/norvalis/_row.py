"""What a plugin row holds (see plugins.py), and the words the rows share.

A row describes one plugin as a user calls it: the roles of its input
columns in order, its keywords in record order, the data type of its
result, and how it treats nulls and NaN. ``PLUGINS``, the checks made when
an expression is built, and each helper's signature and docstring are all
read from the rows, so a row is the one place to change when a plugin
changes.

The data type of an input follows from its role and the type of a keyword
from its name (the tables below): the same role or keyword name means the
same type in every plugin.
"""

from __future__ import annotations

import keyword as _keyword
from typing import Any, NamedTuple, Tuple, Union

# A result type: a Polars data type name ("Float64", "UInt32", "Int32",
# "Boolean", "UInt64", "List(Float64)"), or a struct as a tuple of
# (field name, result type) pairs in field order.
Result = Union[str, Tuple[Tuple[str, Any], ...]]


class Row(NamedTuple):
    inputs: Tuple[str, ...]
    """The roles of the input columns, in call order."""
    keywords: Tuple[str, ...]
    """The keyword names, in record order (also their positional order)."""
    result: Result
    """The result's data type; a struct is a tuple of (field, type) pairs."""
    nulls: str
    """How nulls and NaN are treated: a key of ``NULLS``."""
    variadic: bool = False
    """The last input role takes one or more columns."""
    changes_length: bool = False
    """The result has a row count of its own (``rows`` says which)."""
    rows: str = ""
    """The result's own row count, in words (only with ``changes_length``)."""
    inert: Tuple[str, ...] = ()
    """Keywords that are required but change nothing."""
    note: str = ""
    """What else a user must know (a placeholder, a fixed model, ...)."""

    @property
    def n_inputs(self) -> int:
        """Number of input columns (the least number for a variadic row)."""
        return len(self.inputs)

    @property
    def input_dtypes(self) -> Tuple[str, ...]:
        return tuple(input_dtype(r) for r in self.inputs)

    @property
    def keyword_types(self) -> Tuple[str, ...]:
        return tuple(keyword_type(k) for k in self.keywords)


def row(inputs: Tuple[str, ...], keywords: Tuple[str, ...] = (), result: Result = "Float64", nulls: str = "skip",
        **options: Any) -> Row:
    """A row; most plugins give one Float64 column and skip null and NaN rows."""
    return Row(tuple(inputs), tuple(keywords), result, nulls, **options)


def struct(*names: str, **typed: Any) -> Tuple[Tuple[str, Any], ...]:
    """A struct result: Float64 fields by name, then fields of other types
    by keyword (``struct("stop", regime="UInt32")``), in that order."""
    return tuple((n, "Float64") for n in names) + tuple(typed.items())


# ---- input roles -------------------------------------------------------------

# Roles whose columns are not Float64; every other role is a Float64 column.
# "any": the plugin reads only the column's length, whatever its type.
_INPUT_DTYPES = {"labels": "UInt32", "anchor": "Boolean", "column": "any"}


def input_dtype(role: str) -> str:
    return _INPUT_DTYPES.get(role, "Float64")


# Role tuples shared by many rows.
PRICE = ("price",)
VALUES = ("values",)
SERIES = ("series",)
HL = ("high", "low")
HLC = ("high", "low", "close")
HLCV = ("high", "low", "close", "volume")
OHLC = ("open", "high", "low", "close")
XY = ("x", "y")
RETURNS = ("returns",)
LABELS = ("labels",)

# ---- keywords ----------------------------------------------------------------

# Keyword types by name; every keyword not listed is an unsigned integer.
_FLOAT_KEYWORDS = frozenset("""
    accelerationinitlong accelerationinitshort accelerationlong accelerationmaxlong accelerationmaxshort
    accelerationshort alpha bands_deviation bandwidth coef fastlimit low_band_adjust mltp multiplier multiplier_bb
    multiplier_kc nbdev nbdevdn nbdevup offset offsetonreverse optinacceleration optinmaximum penalty q q_pos q_vel r
    sigma slowlimit spot startvalue threshold vcoef vfactor
""".split())
_BOOL_KEYWORDS = frozenset({"is_call", "use_sma"})
_FLOAT_LIST_KEYWORDS = frozenset({"thresholds", "weights"})

# How each keyword type reads in a docstring.
KEYWORD_TYPES = {
    "int": "int",
    "byte": "int, 0 to 255, a moving-average kind",
    "float": "float",
    "bool": "bool",
    "floats": "list of float",
}


# What the moving-average kinds (the "byte" keywords) stand for.
MA_KINDS = "1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3; 0 and any other value the simple average"


def keyword_type(name: str) -> str:
    """One of the keys of KEYWORD_TYPES."""
    if name.endswith("matype"):
        return "byte"  # a moving-average kind
    if name in _FLOAT_KEYWORDS:
        return "float"
    if name in _BOOL_KEYWORDS:
        return "bool"
    if name in _FLOAT_LIST_KEYWORDS:
        return "floats"
    return "int"


# ---- nulls and NaN -----------------------------------------------------------

# "{fields}" stands for " in every field" in a struct plugin's docstring.
NULLS = {
    "skip": "a row with a null input is null{fields}, else a row with a NaN input is NaN{fields}; "
            "neither reaches the computation",
    "nan_gate": "nulls read as NaN; a row with a NaN input is NaN{fields} and does not reach the indicator; "
                "no nulls in the result",
    "null_gate": "a row with a null input is null{fields} and does not reach the indicator; NaN is fed on",
    "null_as_nan": "nulls read as NaN and every row, NaN included, is fed to the indicator; no nulls in the result",
    "null_as_zero": "nulls read as 0.0 and every row, NaN included, is fed to the indicator; no nulls in the result",
    "anchored": "null prices and volumes read as 0.0 and a null anchor as false; every row, NaN included, is fed; "
                "no nulls in the result",
    "labels": "a null label reads as label 0; no nulls in the result",
    "clusterer": "nulls read as NaN; a row with a NaN or an infinity repeats the last label (0 before any) and does "
                 "not reach the model; no nulls in the result",
    "bull_bear": "a null, NaN or infinite return is labelled 0 and does not reach the model; no nulls in the result",
    "pelt": "null, NaN and infinite rows are left out of the search and read 0; no nulls in the result",
    "trendmode": "a null or NaN row is null and does not reach the indicator; the warm-up rows read 0",
    "unread": "the input's values are never read; no nulls in the result",
}


# ---- checks ------------------------------------------------------------------

_SCALARS = ("Float64", "UInt32", "Int32", "UInt64", "Boolean", "List(Float64)")


def _result_ok(result: Any) -> bool:
    if isinstance(result, str):
        return result in _SCALARS
    return (isinstance(result, tuple) and len(result) > 0
            and all(isinstance(f, tuple) and len(f) == 2 and isinstance(f[0], str) and _result_ok(f[1])
                    for f in result))


def _name_ok(name: Any) -> bool:
    return isinstance(name, str) and name.isidentifier() and not _keyword.iskeyword(name)


def problems(r: Any) -> str:
    """Why `r` is not a well-formed row ('' when it is)."""
    if not isinstance(r, Row):
        return "not a Row"
    if not (isinstance(r.inputs, tuple) and r.inputs and all(_name_ok(n) for n in r.inputs)):
        return "inputs must be a non-empty tuple of names"
    if not (isinstance(r.keywords, tuple) and all(_name_ok(n) for n in r.keywords)):
        return "keywords must be a tuple of names"
    names = r.inputs + r.keywords
    if len(set(names)) != len(names):
        return "an input or keyword name is used twice"
    if not _result_ok(r.result):
        return f"unknown result type {r.result!r}"
    if r.nulls not in NULLS:
        return f"unknown null policy {r.nulls!r}"
    if not (isinstance(r.inert, tuple) and set(r.inert) <= set(r.keywords)):
        return "inert must be a tuple of the row's keywords"
    if bool(r.rows) != bool(r.changes_length):
        return "a row count of its own needs both changes_length and rows"
    return ""
