"""Plugin rows of the option plugins (see plugins.py): four Float64 columns
each; the prices take (k, r, t, sigma), the greeks (k, sigma, r, t) and the
implied volatility (market_price, k, r, t)."""

ROWS = {
    "options_bs_call_price": (4, ("spot",)),
    "options_bs_put_price": (4, ("spot",)),
    "options_bs_delta": (4, ("spot", "is_call")),
    "options_bs_gamma": (4, ("spot",)),
    "options_bs_vega": (4, ("spot",)),
    "options_bs_theta": (4, ("spot", "is_call")),
    "options_bs_rho": (4, ("spot", "is_call")),
    "options_implied_vol": (4, ("spot", "is_call")),
}
