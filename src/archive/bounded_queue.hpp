// A single-producer, single-consumer queue bounded by the cost of what it holds (the bytes of
// names and maps waiting to be written), so that a stream of tiny archive members cannot make the
// inflater run arbitrarily far ahead of the writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace kalmira {

template <class Item>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t cost_limit) : cost_limit_(cost_limit) {}

  // Waits for room; an item costlier than the whole limit still goes in alone. False once
  // cancelled.
  bool push(Item item, std::size_t cost) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return cancelled_ || held_cost_ == 0 || held_cost_ + cost <= cost_limit_; });
    if (cancelled_) return false;
    items_.emplace_back(std::move(item), cost);
    held_cost_ += cost;
    lock.unlock();
    filled_.notify_one();
    return true;
  }

  // Waits for an item; nullopt once cancelled.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return cancelled_ || !items_.empty(); });
    if (cancelled_) return std::nullopt;
    auto [item, cost] = std::move(items_.front());
    items_.pop_front();
    held_cost_ -= cost;
    lock.unlock();
    room_.notify_one();
    return std::move(item);
  }

  // Wakes both sides and drops what is held.
  void cancel() {
    std::deque<std::pair<Item, std::size_t>> dropped;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      dropped.swap(items_);
      held_cost_ = 0;
    }
    room_.notify_all();
    filled_.notify_all();
  }

 private:
  std::size_t cost_limit_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable filled_;
  std::deque<std::pair<Item, std::size_t>> items_;
  std::size_t held_cost_ = 0;
  bool cancelled_ = false;
};

}  // namespace kalmira
