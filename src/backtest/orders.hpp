// Explicit orders of the order-driven simulator, and how one order fills
// against one bar.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace norvalis::backtest {

enum class OrderSide : uint8_t { Buy = 0, Sell = 1 };

// Order kinds, in tag order.
struct MarketOrder {};
struct LimitOrder {
  double limit_price = 0.0;
};
struct StopOrder {
  double trigger_price = 0.0;
};
struct StopLimitOrder {
  double trigger_price = 0.0;
  double limit_price = 0.0;
};
using OrderType = std::variant<MarketOrder, LimitOrder, StopOrder, StopLimitOrder>;

// Exit levels attached to the position an order opens.
struct Bracket {
  double take_profit = 0.0;
  double stop_loss = 0.0;
};

struct Order {
  OrderSide side = OrderSide::Buy;
  OrderType order_type;
  double quantity = 0.0;  // taken as given: no sign or range check
  std::optional<Bracket> bracket;
};

struct OhlcBar {
  double open = 0.0, high = 0.0, low = 0.0, close = 0.0;
};

// Orders grouped by bar: bar i's orders, in the order given, are
// orders[start[i] .. start[i + 1]).
struct OrdersByBar {
  std::vector<Order> orders;
  std::vector<size_t> start;  // n + 1 entries

  size_t bars() const { return start.empty() ? 0 : start.size() - 1; }
  std::span<const Order> bar(size_t i) const {
    return std::span<const Order>(orders).subspan(start[i], start[i + 1] - start[i]);
  }
  // From (bar, order) pairs in row order; every bar index must be below n.
  static OrdersByBar group(size_t n, std::span<const std::pair<size_t, Order>> rows);
};

namespace orders {

struct Fill {
  uint8_t tag = 0;     // the filled order type's tag (0 market ... 3 stop-limit)
  double price = 0.0;  // before slippage
};

// Whether an order fills against its bar, and at which raw price. Every
// comparison with a NaN operand is false; the close is not consulted.
std::optional<Fill> fill_order(OrderSide side, const OrderType& type, const OhlcBar& bar);

}  // namespace orders

}  // namespace norvalis::backtest
