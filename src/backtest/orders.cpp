/*
 * Groups orders by bar with a counting sort and decides whether one order fills against one bar.
 * group counts each bar's orders, turns the counts into start offsets, then places each order in
 * its bar's next slot, so row order is kept. fill_order checks the open first, then the high or
 * low.
 */
#include "backtest/orders.hpp"

#include <stdexcept>

namespace norvalis::backtest {

OrdersByBar OrdersByBar::group(size_t n, std::span<const std::pair<size_t, Order>> rows) {
  OrdersByBar out;
  out.start.assign(n + 1, 0);
  for (const auto& [bar, order] : rows) {
    if (bar >= n) throw std::out_of_range("order bar index out of range");
    ++out.start[bar + 1];
  }
  // A prefix sum: with n = 2 and rows on bars 1, 0, 1, the counts [0,1,2] become start [0,1,3].
  for (size_t i = 0; i < n; ++i) out.start[i + 1] += out.start[i];
  out.orders.resize(rows.size());
  std::vector<size_t> next(out.start.begin(), out.start.end() - 1);
  for (const auto& [bar, order] : rows) out.orders[next[bar]++] = order;
  return out;
}

namespace orders {

std::optional<Fill> fill_order(OrderSide side, const OrderType& type, const OhlcBar& bar) {
  const double o = bar.open, h = bar.high, l = bar.low;
  const bool buy = side == OrderSide::Buy;
  const uint8_t tag = static_cast<uint8_t>(type.index());
  const auto at = [&](double price) { return std::optional<Fill>(Fill{tag, price}); };
  if (std::holds_alternative<MarketOrder>(type)) return at(o);
  if (const auto* lim = std::get_if<LimitOrder>(&type)) {
    const double x = lim->limit_price;
    // An open at or better than the limit fills at the open; otherwise a touch fills at the limit.
    // For example, a buy limit of 100 with open 102 and low 99 fills at 100.
    if (buy ? o <= x : o >= x) return at(o);
    if (buy ? l <= x : h >= x) return at(x);
    return std::nullopt;
  }
  if (const auto* stop = std::get_if<StopOrder>(&type)) {
    const double x = stop->trigger_price;
    if (buy ? o >= x : o <= x) return at(o);
    if (buy ? h >= x : l <= x) return at(x);
    return std::nullopt;
  }
  const auto& sl = std::get<StopLimitOrder>(type);
  const double trig = sl.trigger_price, lim = sl.limit_price;
  if (buy ? o >= trig : o <= trig) {  // gapped through the trigger
    if (buy ? o <= lim : o >= lim) return at(o);
    if (buy ? l <= lim : h >= lim) return at(lim);
    return std::nullopt;
  }
  // When the trigger is hit inside the bar, the fill can only be at the limit, never at the open.
  if (buy ? h >= trig : l <= trig) {  // triggered within the bar
    if (buy ? l <= lim : h >= lim) return at(lim);
  }
  return std::nullopt;
}

}  // namespace orders

}  // namespace norvalis::backtest
