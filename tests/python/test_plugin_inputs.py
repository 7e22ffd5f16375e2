"""What every plugin does with the shape and kind of its input columns,
called through register_plugin_function directly (no helper checks first):
a one-row column is a literal repeated down the others, columns of other
different lengths and a wrong number of columns are refused with the
plugin's name, and a dictionary-encoded column (Categorical, Enum) never
passes for the plain type of its codes."""

import polars as pl
import pytest

from _support import raw_plugin
from norvalis.plugins import PLUGINS

ROWS = 80
# Input kinds where they are not all Float64; gmm reads only its input's
# length and takes any type.
KINDS = {name: "I" for name in ("regimes_duration_stats", "regimes_transition_matrix", "regimes_next_state_prob",
                                "regimes_stability_score", "regimes_ensemble")}
KINDS["anchored_vwap"] = "ggb"
SPECIAL_KEYWORDS = {"is_call": True, "use_sma": False, "weights": [], "thresholds": [0.0]}
NAMES = sorted(PLUGINS)


def kinds(name):
    return KINDS.get(name, "g" * PLUGINS[name].n_inputs)


def keywords(name):
    return {k: SPECIAL_KEYWORDS.get(k, 3) for k in PLUGINS[name].keywords}


def column(kind, i, rows=ROWS):
    # Small positive values (returns-like, so the regime models take them).
    values = {"g": [0.004 + 0.001 * ((3 * j + i) % 7) for j in range(rows)], "I": [(j + i) % 3 for j in range(rows)],
              "b": [(j + i) % 3 == 0 for j in range(rows)]}[kind]
    return pl.Series(f"c{i}", values, dtype={"g": pl.Float64, "I": pl.UInt32, "b": pl.Boolean}[kind])


def columns(name, rows=ROWS):
    return [column(k, i, rows) for i, k in enumerate(kinds(name))]


def compute(name, cols):
    return pl.select(raw_plugin(name, *cols, **keywords(name)).alias("y"))["y"]


@pytest.mark.parametrize("name", NAMES)
def test_a_one_row_input_is_a_literal(name):
    cols = columns(name)
    for i, c in enumerate(cols):
        if len(cols) == 1:
            break
        held = compute(name, [pl.Series(c.name, [c[0]] * ROWS, dtype=c.dtype) if k == i else x for k, x in enumerate(cols)])
        literal = compute(name, [pl.lit(c[0], dtype=c.dtype) if k == i else x for k, x in enumerate(cols)])
        assert literal.equals(held), (name, i)
    # Nothing but literals: one row.
    if not PLUGINS[name].changes_length:
        assert len(compute(name, [pl.lit(c[0], dtype=c.dtype) for c in cols])) == 1


@pytest.mark.parametrize("name", NAMES)
def test_other_lengths_and_counts_are_refused(name):
    cols = columns(name)
    n = len(cols)
    if n > 1:
        for short in range(n):
            cut = [c[:ROWS - 3] if k == short else c for k, c in enumerate(cols)]
            lengths = ", ".join(str(len(c)) for c in cut)
            with pytest.raises(pl.exceptions.ComputeError, match=f"plugin `{name}` got input columns of lengths {lengths}: "):
                compute(name, cut)
        with pytest.raises(pl.exceptions.ComputeError, match=f"plugin `{name}` takes {n} input columns, got {n - 1}"):
            compute(name, cols[:-1])
    more = cols + [cols[-1].alias("extra")]
    if name == "regimes_ensemble":  # any number of voters
        assert len(compute(name, more)) == ROWS
    else:
        with pytest.raises(pl.exceptions.ComputeError,
                           match=f"plugin `{name}` takes {n} input columns?, got {n + 1}"):
            compute(name, more)


@pytest.mark.parametrize("name", [n for n in NAMES if n != "gmm"])
def test_a_dictionary_column_is_not_its_codes(name):
    cols = columns(name)
    for i, kind in enumerate(kinds(name)):
        coded = pl.Series(f"c{i}", [str(v) for v in cols[i].to_list()], dtype=pl.Categorical)
        want = {"g": "Float64", "I": "UInt32", "b": "Boolean"}[kind]
        with pytest.raises(pl.exceptions.ComputeError,
                           match=f"expected `{want}`, got `Categorical` for series with name `c{i}`"):
            compute(name, [coded if k == i else c for k, c in enumerate(cols)])


def test_an_enum_with_uint32_codes_is_not_a_label_column():
    # Past 65,536 categories an Enum's codes are UInt32 too.
    enum = pl.Enum([str(v) for v in range(70_000)])
    labels = pl.Series("e", ["7", "3", "9", "69999"], dtype=enum)
    assert labels.to_physical().dtype == pl.UInt32
    for name in KINDS:
        if kinds(name) == "I":
            with pytest.raises(pl.exceptions.ComputeError, match="expected `UInt32`, got `Enum` for series with name `e`"):
                compute(name, [labels])
