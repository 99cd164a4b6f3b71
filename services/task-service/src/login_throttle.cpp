/*
 * Each Counts keeps its entries in a list ordered from least to most recently counted, with an
 * index from key to list position, so forgetting and eviction work from the front. LoginThrottle
 * holds four such counts under one mutex. begin() finds the longest wait over the counts that
 * apply, and only when there is none adds the attempt to each of them. succeeded() and
 * account_not_made() undo what begin() and begin_account() added.
 */
#include "login_throttle.hpp"

#include <algorithm>

namespace task_service {
namespace {

// The name goes first with its length, so that no name and client can spell
// another pair's key.
std::string pair_key(const LoginAttempt& attempt) {
  std::string key = std::to_string(attempt.name.size()) + ":";
  key += attempt.name;
  // A client with a device token is keyed on the token, not its address, so it shares no count
  // with others at that address.
  key += attempt.device ? " device " : " address ";
  key += attempt.device ? *attempt.device : attempt.address;
  return key;
}

}  // namespace

const LoginThrottle::Counts::Count* LoginThrottle::Counts::find(const std::string& key,
                                                                std::int64_t now_ms) {
  forget_old(now_ms);
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->count;
}

void LoginThrottle::Counts::add(const std::string& key, std::int64_t now_ms) {
  forget_old(now_ms);
  auto it = index_.find(key);
  if (it == index_.end()) {
    // At max_keys, the front entry, counted least recently, is evicted to make room.
    if (index_.size() >= max_keys_ && !order_.empty()) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back(Entry{key, {}});
    // The index key views the string held in the list node, which stays in place when nodes are
    // spliced, so the index entry must go before its node.
    it = index_.emplace(order_.back().key, std::prev(order_.end())).first;
  } else {
    // Moving the entry to the back keeps the list ordered by last count, which forget_old() relies
    // on.
    order_.splice(order_.end(), order_, it->second);
  }
  Count& count = it->second->count;
  ++count.times;
  count.last_ms = std::max(count.last_ms, now_ms);
}

void LoginThrottle::Counts::take_back(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  // A count brought back to zero is removed rather than kept.
  if (--it->second->count.times == 0) erase(key);
}

void LoginThrottle::Counts::erase(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  const auto entry = it->second;
  index_.erase(it);
  order_.erase(entry);
}

void LoginThrottle::Counts::forget_old(std::int64_t now_ms) {
  // Stops at the first recent entry, since everything behind it was counted later; with
  // forget_after_ms of one hour, an entry last counted at 0 goes at now_ms 3600000.
  while (!order_.empty() && order_.front().count.last_ms <= now_ms - forget_after_ms_) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
}

LoginThrottle::LoginThrottle(ThrottleLimits limits)
    : limits_(limits),
      by_name_and_client_(limits.max_keys, limits.forget_after_ms),
      by_name_(limits.max_keys, limits.forget_after_ms),
      by_address_(limits.max_keys, limits.forget_after_ms),
      accounts_by_address_(limits.max_keys, limits.accounts_forget_after_ms) {}

std::optional<std::int64_t> LoginThrottle::wait_for(Counts& counts, const std::string& key,
                                                    std::size_t free, std::int64_t now_ms) {
  const Counts::Count* count = counts.find(key, now_ms);
  if (!count || count->times < free) return std::nullopt;
  const std::size_t doublings = std::min<std::size_t>(count->times - free, 30);
  // With the defaults and 5 free failures, times 5 waits 5000 ms, 6 waits 10000, 10 waits 160000,
  // and from 11 on the wait is capped at 300000; capping the shift at 30 keeps it from
  // overflowing.
  const std::int64_t delay_ms = std::min(limits_.max_delay_ms, limits_.first_delay_ms << doublings);
  const std::int64_t left_ms = count->last_ms + delay_ms - now_ms;
  if (left_ms <= 0) return std::nullopt;
  // Whole seconds, rounded up, so that a client waiting as told is let in.
  return (left_ms + 999) / 1000;
}

std::optional<std::int64_t> LoginThrottle::begin(const LoginAttempt& attempt, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const std::string pair = pair_key(attempt);
  const std::string name(attempt.name);
  const std::string address(attempt.address);
  std::optional<std::int64_t> wait =
      wait_for(by_name_and_client_, pair, limits_.per_name_and_client, now_ms);
  // A device-token client is held up only by its own pair count, and its attempts add nothing to
  // the per-name or per-address counts.
  if (!attempt.device) {
    for (auto other : {wait_for(by_name_, name, limits_.per_name, now_ms),
                       wait_for(by_address_, address, limits_.per_address, now_ms)}) {
      if (other) wait = std::max(wait.value_or(0), *other);
    }
  }
  // A refused attempt adds nothing, so retrying while told to wait does not lengthen the delay.
  if (wait) return wait;
  by_name_and_client_.add(pair, now_ms);
  if (!attempt.device) {
    by_name_.add(name, now_ms);
    by_address_.add(address, now_ms);
  }
  return std::nullopt;
}

void LoginThrottle::succeeded(const LoginAttempt& attempt) {
  std::lock_guard lock(mutex_);
  by_name_and_client_.erase(pair_key(attempt));
  if (!attempt.device) {
    by_name_.erase(std::string(attempt.name));
    by_address_.take_back(std::string(attempt.address));
  }
}

std::optional<std::int64_t> LoginThrottle::begin_account(std::string_view address,
                                                         std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const std::string key(address);
  const Counts::Count* count = accounts_by_address_.find(key, now_ms);
  // At the limit the wait runs until the count would be forgotten, given in whole seconds rounded
  // up.
  if (count && count->times >= limits_.accounts_per_address) {
    const std::int64_t left_ms = count->last_ms + limits_.accounts_forget_after_ms - now_ms;
    return std::max<std::int64_t>(1, (left_ms + 999) / 1000);
  }
  accounts_by_address_.add(key, now_ms);
  return std::nullopt;
}

void LoginThrottle::account_not_made(std::string_view address) {
  std::lock_guard lock(mutex_);
  accounts_by_address_.take_back(std::string(address));
}

std::size_t LoginThrottle::remembered() const {
  std::lock_guard lock(mutex_);
  return by_name_and_client_.size() + by_name_.size() + by_address_.size() +
         accounts_by_address_.size();
}

}  // namespace task_service
