"""Plugin rows of the math transforms (see plugins.py and _row.py): one
Float64 column each, no keyword."""

from ._row import row

ROWS = {name: row(("x",)) for name in (
    "acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "floor",
    "ln", "log10", "sin", "sinh", "sqrt", "tan", "tanh",
)}
