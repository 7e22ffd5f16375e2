// Multi-symbol runs are not built yet: both branches refuse the input with
// a plain error instead of a wrong result.
#include "backtest/multi_symbol.hpp"

namespace norvalis::backtest {

namespace {
[[noreturn]] void not_available() {
  throw BacktestError::invalid_input("multi-symbol backtests (symbol_col) are not available in this build");
}
}  // namespace

IndependentBooksRun run_independent_books_raw(const BacktestEngine&, const frame::DataFrame&) { not_available(); }
BacktestResult run_independent_books(const BacktestEngine&, const frame::DataFrame&) { not_available(); }
BacktestResult run_shared_capital_multi_symbol(const BacktestConfig&, frame::DataFrame) { not_available(); }

}  // namespace norvalis::backtest
