"""Column functions of norvalis as Polars expressions.

The extension ``norvalis._lib`` is also a Polars expression-plugin library.
``lib_path()`` gives its file for ``polars.plugins.register_plugin_function``;
``plugin(name, *inputs, **kwargs)`` builds the expression for any plugin.
Every plugin listed in ``PLUGINS`` also has a helper of its own, taking the
input columns first and then the parameters by position or keyword::

    import polars as pl
    from norvalis.plugins import sma, rsi

    df.with_columns(sma(pl.col("close"), period=20).alias("sma20"),
                    rsi("close", timeperiod=14).alias("rsi14"))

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
from typing import Any, Dict, Sequence, Tuple

from . import _lib

__all__ = ["lib_path", "plugin", "PLUGINS"]


def lib_path() -> str:
    """Path of the shared object that holds the plugin exports."""
    return _lib.__file__


# name -> (number of column inputs, keyword names in record order[, options])
# options:
#   {"changes_length": True}  the result has its own number of rows;
#   {"more_inputs": True}     the plugin takes the given number of columns or
#                             more (each extra column plays the same role as
#                             the last one); its helper then takes every
#                             positional argument as a column and the
#                             keywords by name only.
# Each plugin family keeps its rows in a module of its own, `_rows_<family>.py`
# beside this file (a dict named ROWS); they are merged here in file-name order.
_OPTIONS = ("changes_length", "more_inputs")


def _collect_rows() -> Dict[str, Tuple[Any, ...]]:
    import importlib
    import os

    rows: Dict[str, Tuple[Any, ...]] = {}
    here = os.path.dirname(os.path.abspath(__file__))
    for fname in sorted(os.listdir(here)):
        if fname.startswith("_rows_") and fname.endswith(".py"):
            module = importlib.import_module(f"{__package__}.{fname[:-3]}")
            for key, row in module.ROWS.items():
                if key in rows:
                    raise RuntimeError(f"plugin {key!r} has two rows ({fname})")
                n_inputs, keywords = row[0], row[1]
                options = row[2] if len(row) > 2 else {}
                if not (isinstance(n_inputs, int) and n_inputs >= 1 and isinstance(keywords, tuple)
                        and set(options) <= set(_OPTIONS) and len(row) <= 3):
                    raise RuntimeError(f"plugin {key!r} has a malformed row ({fname}): {row!r}")
                rows[key] = row
    return rows


PLUGINS: Dict[str, Tuple[Any, ...]] = _collect_rows()


def _options(row: Tuple[Any, ...]) -> Dict[str, Any]:
    return row[2] if len(row) > 2 else {}


def _row(name: str) -> Tuple[Any, ...]:
    row = PLUGINS.get(name)
    if row is None:
        close = difflib.get_close_matches(str(name), PLUGINS, n=3)
        hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else ""
        raise ValueError(f"unknown plugin {name!r}{hint}")
    return row


def _plural(n: int, word: str) -> str:
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def _check_call(name: str, row: Tuple[Any, ...], n_given: int, kwargs: Dict[str, Any]) -> None:
    n_inputs, keywords = row[0], row[1]
    if _options(row).get("more_inputs"):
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
    row = _row(name)
    _check_call(name, row, len(inputs), kwargs)
    import polars as pl
    from polars.plugins import register_plugin_function

    args = [pl.col(a) if isinstance(a, str) else a for a in inputs]
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=args,
        kwargs=kwargs or None,
        is_elementwise=False,
        changes_length=bool(_options(row).get("changes_length", False)),
    )


def _make_helper(name: str, n_inputs: int, keywords: Sequence[str], options: Dict[str, Any]):
    more = bool(options.get("more_inputs"))

    def helper(*args: Any, **kwargs: Any):
        if more:
            return plugin(name, *args, **kwargs)
        if len(args) < n_inputs:
            raise TypeError(f"{name}() takes {_plural(n_inputs, 'column')}, got {len(args)}")
        inputs, rest = args[:n_inputs], args[n_inputs:]
        if len(rest) > len(keywords):
            raise TypeError(f"{name}() takes at most {n_inputs + len(keywords)} positional arguments "
                            f"({_plural(n_inputs, 'column')} and {', '.join(keywords) or 'no keywords'}), "
                            f"got {len(args)}")
        for key, value in zip(keywords, rest):
            if key in kwargs:
                raise TypeError(f"{name}() got multiple values for argument '{key}'")
            kwargs[key] = value
        return plugin(name, *inputs, **kwargs)

    helper.__name__ = helper.__qualname__ = name
    cols = ", ".join(f"expr{i}" for i in range(n_inputs)) if n_inputs > 1 else "expr"
    if more:
        cols += ", *more"
        params = ", *, " + ", ".join(keywords) if keywords else ""
    else:
        params = "".join(", " + k for k in keywords)
    helper.__doc__ = f"{name}({cols}{params}): the '{name}' plugin as a Polars expression."
    return helper


for _name, _row_ in PLUGINS.items():
    globals()[_name] = _make_helper(_name, _row_[0], _row_[1], _options(_row_))
    __all__.append(_name)
del _name, _row_
