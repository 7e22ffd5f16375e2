"""Plugin rows of the trend stops (see plugins.py and _row.py): the
supertrend band, the ATR trailing stop and the extended parabolic SAR."""

from ._row import HL, HLC, row, struct

ROWS = {
    "supertrend": row(HLC, ("period", "multiplier"), struct("supertrend", "direction"), "nan_gate"),
    "atr_trailing_stop": row(HLC, ("period", "multiplier"), struct("stop", "direction"), "nan_gate"),
    "sarext": row(HL, ("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                       "accelerationmaxlong", "accelerationinitshort", "accelerationshort", "accelerationmaxshort"),
                  note="The SAR is negative while the position is short."),
}
