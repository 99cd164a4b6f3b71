// Failed log-ins, counted so that a guesser is slowed without locking the
// owner out. Every local client shares one address, so the address alone
// cannot tell the owner from a guesser: a client that shows a device token
// which the account handed it at an earlier log-in is counted apart, on that
// token alone, and nobody else's failures hold it up. Clients without one are
// counted per name and address, per name, and per address over all names (so
// that names cannot be tried in bulk). Past a count's free failures each
// further attempt waits a delay that doubles with every failure, up to a
// bound; the wait is decided before the password is hashed, so guessing is
// slow for the guesser and cheap for the service.
//
// Accounts are counted apart: each address makes only so many of them in a
// while, whatever names it tries, and the failures of log-ins do not hold a
// registration of a free name up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace task_service {

struct ThrottleLimits {
  // Failures allowed before the delays begin: for one name from one client
  // (an address, or a device token), for one name from all clients without
  // the account's device token, and from one address over all names.
  std::size_t per_name_and_client = 5;
  std::size_t per_name = 10;
  std::size_t per_address = 20;
  // The wait after the first failure past the free ones; doubled by each
  // further failure, never above max_delay_ms.
  std::int64_t first_delay_ms = 5'000;
  std::int64_t max_delay_ms = 5 * 60 * 1000;
  // A count is forgotten this long after its last failure. Longer than the
  // largest delay, so that waiting the count out costs more than guessing
  // at the slowest pace.
  std::int64_t forget_after_ms = 60 * 60 * 1000;
  // Counts kept per kind; beyond, the one whose last failure is oldest goes.
  std::size_t max_keys = 10'000;
  // Accounts one address makes before it waits; the count is forgotten
  // this long after its last account.
  std::size_t accounts_per_address = 10;
  std::int64_t accounts_forget_after_ms = 60 * 60 * 1000;
};

// Who tries which account. `device` is the digest of a device token that the
// account named `name` handed this client, when the client showed one.
struct LoginAttempt {
  std::string_view name;
  std::string_view address;
  std::optional<std::string_view> device;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {});

  // Called before the password is checked. Refused: the seconds to wait.
  // Allowed: the attempt already counts as a failure (so that attempts made
  // at the same moment cannot all slip through) until succeeded() is called.
  std::optional<std::int64_t> begin(const LoginAttempt& attempt, std::int64_t now_ms);
  // The password was right: the name starts afresh for this client (and, for
  // a client without a device token, for all such clients); the address
  // keeps its other failures, so that logging into one's own account between
  // guesses does not reset them.
  void succeeded(const LoginAttempt& attempt);

  // Called before an account is made from `address`. Refused: the seconds
  // to wait. Allowed: the account already counts (so that registrations at
  // the same moment cannot all slip through) until account_not_made().
  std::optional<std::int64_t> begin_account(std::string_view address, std::int64_t now_ms);
  void account_not_made(std::string_view address);

  // Counts held, over all kinds (for the bound on memory).
  std::size_t remembered() const;

 private:
  // Counts by key (of failures, or of accounts made), the least recently
  // counted first, so that the forgotten and the evicted are always taken
  // from the front.
  class Counts {
   public:
    struct Count {
      std::size_t times = 0;
      std::int64_t last_ms = 0;
    };
    Counts(std::size_t max_keys, std::int64_t forget_after_ms)
        : max_keys_(max_keys), forget_after_ms_(forget_after_ms) {}
    const Count* find(const std::string& key, std::int64_t now_ms);
    void add(const std::string& key, std::int64_t now_ms);
    void take_back(const std::string& key);
    void erase(const std::string& key);
    std::size_t size() const { return index_.size(); }

   private:
    struct Entry {
      std::string key;
      Count count;
    };
    void forget_old(std::int64_t now_ms);

    std::size_t max_keys_;
    std::int64_t forget_after_ms_;
    std::list<Entry> order_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  };

  std::optional<std::int64_t> wait_for(Counts& counts, const std::string& key, std::size_t free,
                                       std::int64_t now_ms);

  ThrottleLimits limits_;
  mutable std::mutex mutex_;
  Counts by_name_and_client_;
  Counts by_name_;
  Counts by_address_;
  Counts accounts_by_address_;
};

}  // namespace task_service
