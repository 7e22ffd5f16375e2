"""Plugin rows of the option plugins (see plugins.py and _row.py): four
Float64 columns each, the spot price (and the option type) by keyword. The
prices take the volatility last (k, r, t, sigma), the greeks second
(k, sigma, r, t); the implied volatility takes the market price first."""

from ._row import row

_PRICE = ("k", "r", "t", "sigma")
_GREEK = ("k", "sigma", "r", "t")

ROWS = {
    "options_bs_call_price": row(_PRICE, ("spot",)),
    "options_bs_put_price": row(_PRICE, ("spot",)),
    "options_bs_delta": row(_GREEK, ("spot", "is_call")),
    "options_bs_gamma": row(_GREEK, ("spot",)),
    "options_bs_vega": row(_GREEK, ("spot",)),
    "options_bs_theta": row(_GREEK, ("spot", "is_call")),
    "options_bs_rho": row(_GREEK, ("spot", "is_call")),
    "options_implied_vol": row(("market_price", "k", "r", "t"), ("spot", "is_call")),
}
