"""Column functions of norvalis as Polars expressions.

The extension ``norvalis._lib`` is also a Polars expression-plugin library.
``lib_path()`` gives its file for ``polars.plugins.register_plugin_function``;
``plugin(name, *inputs, **kwargs)`` builds the expression for any plugin.
Every plugin listed in ``PLUGINS`` also has a helper of its own, taking the
input columns first and then the keywords by position or by name; its
signature names the columns by their role (``adx(high, low, close,
timeperiod)``) and its docstring gives their types, the keywords, the
result's type and how nulls and NaN are treated::

    import polars as pl
    from norvalis.plugins import sma, rsi

    df.with_columns(sma(pl.col("close"), period=20).alias("sma20"),
                    rsi("close", timeperiod=14).alias("rsi14"))

``PLUGINS`` maps each plugin's name to its row (see ``Row``): the roles of
its input columns, its keywords in order, its result type and its null
policy. The helpers, their signatures and docstrings, and the checks below
are all made from these rows.

``plugin()`` and the helpers check the call against the plugin's row when
the expression is built: an unknown plugin name, a wrong number of columns,
an unknown or missing keyword raise a Python error there, before Polars
runs anything. The values themselves are checked by the plugin when the
query runs.

Every plugin here is stateful (each row depends on the rows before it), so
expressions are registered with ``is_elementwise=False``: Polars must hand
the plugin the whole column, never batches of it.
"""

from __future__ import annotations

import difflib
import inspect
from typing import Any, Dict, List

from . import _lib
from . import _row as _rowdef
from ._row import Row

__all__ = ["lib_path", "plugin", "PLUGINS", "Row"]


def lib_path() -> str:
    """Path of the shared object that holds the plugin exports."""
    return _lib.__file__


# Each plugin family keeps its rows in a module of its own, `_rows_<family>.py`
# beside this file (a dict named ROWS of name -> Row, see _row.py); they are
# merged here in file-name order.


def _collect_rows() -> Dict[str, Row]:
    import importlib
    import os

    rows: Dict[str, Row] = {}
    here = os.path.dirname(os.path.abspath(__file__))
    for fname in sorted(os.listdir(here)):
        if fname.startswith("_rows_") and fname.endswith(".py"):
            module = importlib.import_module(f"{__package__}.{fname[:-3]}")
            for key, r in module.ROWS.items():
                if key in rows:
                    raise RuntimeError(f"plugin {key!r} has two rows ({fname})")
                problem = _rowdef.problems(r)
                if problem:
                    raise RuntimeError(f"plugin {key!r} has a malformed row ({fname}): {problem}: {r!r}")
                rows[key] = r
    return rows


PLUGINS: Dict[str, Row] = _collect_rows()


def _row(name: str) -> Row:
    r = PLUGINS.get(name)
    if r is None:
        close = difflib.get_close_matches(str(name), PLUGINS, n=3)
        hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else ""
        raise ValueError(f"unknown plugin {name!r}{hint}")
    return r


def _plural(n: int, word: str) -> str:
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def _check_call(name: str, r: Row, n_given: int, kwargs: Dict[str, Any]) -> None:
    n_inputs, keywords = r.n_inputs, r.keywords
    if r.variadic:
        if n_given < n_inputs:
            raise TypeError(f"{name}() takes at least {_plural(n_inputs, 'column')}, got {n_given}")
    elif n_given != n_inputs:
        raise TypeError(f"{name}() takes {_plural(n_inputs, 'column')}, got {n_given}")
    for key in kwargs:
        if key not in keywords:
            accepted = f"its keywords are {', '.join(keywords)}" if keywords else "it takes no keywords"
            raise TypeError(f"{name}() got an unexpected keyword argument {key!r} ({accepted})")
    missing = [k for k in keywords if k not in kwargs]
    if missing:
        raise TypeError(f"{name}() missing keyword argument{'s' if len(missing) > 1 else ''} "
                        + ", ".join(repr(k) for k in missing))


def plugin(name: str, *inputs: Any, **kwargs: Any):
    """Expression calling the plugin ``name`` on ``inputs`` (expressions or
    column names) with keyword arguments ``kwargs`` (pickled for the plugin).

    Raises ValueError for an unknown plugin name and TypeError for a wrong
    number of columns or an unknown or missing keyword."""
    r = _row(name)
    _check_call(name, r, len(inputs), kwargs)
    import polars as pl
    from polars.plugins import register_plugin_function

    args = [pl.col(a) if isinstance(a, str) else a for a in inputs]
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=args,
        kwargs=kwargs or None,
        is_elementwise=False,
        changes_length=r.changes_length,
    )


# ---- the helpers -------------------------------------------------------------


def _signature(r: Row) -> inspect.Signature:
    P = inspect.Parameter
    params = []
    for i, role in enumerate(r.inputs):
        if r.variadic:
            kind = P.VAR_POSITIONAL if i == r.n_inputs - 1 else P.POSITIONAL_ONLY
        else:
            kind = P.POSITIONAL_OR_KEYWORD
        params.append(P(role, kind))
    kind = P.KEYWORD_ONLY if r.variadic else P.POSITIONAL_OR_KEYWORD
    params += [P(k, kind) for k in r.keywords]
    return inspect.Signature(params)


def _result_lines(result: Any, indent: str) -> List[str]:
    """A struct's fields, one per line (nested structs indented further)."""
    lines = []
    for field, dtype in result:
        if isinstance(dtype, str):
            lines.append(f"{indent}{field}: {dtype}")
        else:
            lines.append(f"{indent}{field}: Struct")
            lines += _result_lines(dtype, indent + "    ")
    return lines


def _doc(name: str, r: Row) -> str:
    lines = [f"The {name!r} plugin as a Polars expression.", "",
             "Inputs, in this order (column names or expressions):"]
    for i, (role, dtype) in enumerate(zip(r.inputs, r.input_dtypes)):
        what = "a column of any type (only its length is read)" if dtype == "any" else dtype
        if r.variadic and i == r.n_inputs - 1:
            lines.append(f"    *{role}: {what}, one or more columns")
        else:
            lines.append(f"    {role}: {what}")
    if r.keywords:
        how = "by name" if r.variadic else "after the inputs, by position or by name"
        lines.append(f"Keywords, in this order ({how}; all required):")
        for k, t in zip(r.keywords, r.keyword_types):
            inert = ", required but without effect" if k in r.inert else ""
            lines.append(f"    {k}: {_rowdef.KEYWORD_TYPES[t]}{inert}")
        if any(t == "byte" and k not in r.inert for k, t in zip(r.keywords, r.keyword_types)):
            lines.append(f"    (moving-average kinds: {_rowdef.MA_KINDS})")
    else:
        lines.append("Keywords: none.")
    rows = f", {r.rows}" if r.rows else ""
    if isinstance(r.result, str):
        lines.append(f"Result: {r.result}{rows}.")
    else:
        lines.append(f"Result: Struct{rows}, with the fields")
        lines += _result_lines(r.result, "    ")
    fields = " in every field" if not isinstance(r.result, str) else ""
    lines.append(f"Nulls and NaN: {_rowdef.NULLS[r.nulls].format(fields=fields)}.")
    if r.note:
        lines += ["", r.note]
    return "\n".join(lines)


def _make_helper(name: str, r: Row):
    n, roles, keywords = r.n_inputs, r.inputs, r.keywords

    if r.variadic:
        def helper(*args: Any, **kwargs: Any):
            return plugin(name, *args, **kwargs)
    else:
        def helper(*args: Any, **kwargs: Any):
            # Columns come first by position; the ones not given so may come
            # by the names of their roles.
            for role in roles[:len(args)]:
                if role in kwargs:
                    raise TypeError(f"{name}() got multiple values for argument {role!r}")
            named = [kwargs.pop(role) for role in roles[len(args):] if role in kwargs]
            if len(args) + len(named) < n:
                raise TypeError(f"{name}() takes {_plural(n, 'column')}, got {len(args) + len(named)}")
            inputs = list(args[:n]) + named
            rest = args[n:]
            if len(rest) > len(keywords):
                raise TypeError(f"{name}() takes at most {n + len(keywords)} positional arguments "
                                f"({_plural(n, 'column')} and {', '.join(keywords) or 'no keywords'}), "
                                f"got {len(args)}")
            for key, value in zip(keywords, rest):
                if key in kwargs:
                    raise TypeError(f"{name}() got multiple values for argument '{key}'")
                kwargs[key] = value
            return plugin(name, *inputs, **kwargs)

    helper.__name__ = helper.__qualname__ = name
    helper.__module__ = __name__
    helper.__signature__ = _signature(r)  # type: ignore[attr-defined]
    helper.__doc__ = _doc(name, r)
    return helper


for _name, _r in PLUGINS.items():
    globals()[_name] = _make_helper(_name, _r)
    __all__.append(_name)
del _name, _r
