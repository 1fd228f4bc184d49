// Ordering of large record lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace mirovane {

/// Stable sort by a time key, largest first. Sorts (key, index) pairs and moves each record
/// once, which beats moving records of several strings through a merge sort.
template <typename T, typename Key>
void sort_newest_first(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key(items[i]), i);
  // Equal keys keep their index order, which makes the plain sort stable.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& [k, i] : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace mirovane
