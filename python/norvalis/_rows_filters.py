"""Plugin rows of the filters (see plugins.py and _row.py): Kalman filters,
the reverse EMA and the auto-tuning band-pass filter over one column."""

from ._row import SERIES, row

ROWS = {
    "kinematic_kalman": row(("values",), ("q_pos", "q_vel", "r"), nulls="null_as_nan"),
    "reverse_ema": row(("value",), ("alpha",), nulls="null_as_nan"),
    "autotune_filter": row(SERIES, ("window", "bandwidth"), nulls="null_as_nan"),
    "kalman": row(("value",), ("q", "r"), nulls="null_as_nan"),
}
