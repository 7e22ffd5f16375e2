"""Plugin rows of the math transforms (see plugins.py): one Float64 column
each, no keyword."""

ROWS = {name: (1, ()) for name in (
    "acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "floor",
    "ln", "log10", "sin", "sinh", "sqrt", "tan", "tanh",
)}
