"""Column functions of norvalis as Polars expressions.

The extension ``norvalis._lib`` is also a Polars expression-plugin library.
``lib_path()`` gives its file for ``polars.plugins.register_plugin_function``;
``plugin(name, *inputs, **kwargs)`` builds the expression for any plugin.
The plugins listed in ``PLUGINS`` also have a helper of their own, taking
the input columns first and then the parameters by position or keyword::

    import polars as pl
    from norvalis.plugins import sma, rsi

    df.with_columns(sma(pl.col("close"), period=20).alias("sma20"),
                    rsi("close", timeperiod=14).alias("rsi14"))

Every plugin here is stateful (each row depends on the rows before it), so
expressions are registered with ``is_elementwise=False``: Polars must hand
the plugin the whole column, never batches of it.
"""

from __future__ import annotations

from typing import Any, Dict, Sequence, Tuple

from . import _lib

__all__ = ["lib_path", "plugin", "PLUGINS"]


def lib_path() -> str:
    """Path of the shared object that holds the plugin exports."""
    return _lib.__file__


# name -> (number of column inputs, keyword names in record order[, options])
# options: {"changes_length": True} for plugins whose result has its own
# number of rows. Each plugin family keeps its rows in a module of its own,
# `_rows_<family>.py` beside this file (a dict named ROWS); they are merged
# here in file-name order.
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
                rows[key] = row
    return rows


PLUGINS: Dict[str, Tuple[Any, ...]] = _collect_rows()


def plugin(name: str, *inputs: Any, is_elementwise: bool = False, changes_length: bool = False, **kwargs: Any):
    """Expression calling the plugin ``name`` on ``inputs`` (expressions or
    column names) with keyword arguments ``kwargs`` (pickled for the plugin)."""
    import polars as pl
    from polars.plugins import register_plugin_function

    args = [pl.col(a) if isinstance(a, str) else a for a in inputs]
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=args,
        kwargs=kwargs or None,
        is_elementwise=is_elementwise,
        changes_length=changes_length,
    )


def _make_helper(name: str, n_inputs: int, keywords: Sequence[str], options: Dict[str, Any]):
    def helper(*args: Any, **kwargs: Any):
        if len(args) < n_inputs:
            raise TypeError(f"{name}() takes {n_inputs} column argument(s), got {len(args)}")
        inputs, rest = args[:n_inputs], args[n_inputs:]
        if len(rest) > len(keywords):
            raise TypeError(f"{name}() takes at most {n_inputs + len(keywords)} positional arguments")
        for key, value in zip(keywords, rest):
            if key in kwargs:
                raise TypeError(f"{name}() got multiple values for argument '{key}'")
            kwargs[key] = value
        return plugin(name, *inputs, changes_length=bool(options.get("changes_length", False)), **kwargs)

    helper.__name__ = helper.__qualname__ = name
    cols = ", ".join(f"expr{i}" for i in range(n_inputs)) if n_inputs > 1 else "expr"
    helper.__doc__ = f"{name}({cols}, {', '.join(keywords)}): the '{name}' plugin as a Polars expression."
    return helper


for _name, _row in PLUGINS.items():
    globals()[_name] = _make_helper(_name, _row[0], _row[1], _row[2] if len(_row) > 2 else {})
    __all__.append(_name)
del _name, _row
