// The admission rules on their own, with a clock the test moves: who is
// held, who waits, and who gives way to a newcomer that has sent its head.
#include "admission.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace task_service {
namespace {

using std::chrono::milliseconds;
using Id = Admission::Id;

Admission::Limits limits(std::size_t max_connections, std::size_t max_waiting = 4) {
  Admission::Limits l;
  l.max_connections = max_connections;
  l.max_waiting = max_waiting;
  return l;
}

class AdmissionTest : public ::testing::Test {
 protected:
  Admission::Clock::time_point at(int ms) const { return start_ + milliseconds(ms); }
  // Arrives at `ms` and must be held.
  void hold(Admission& admission, Id id, int ms) {
    ASSERT_TRUE(admission.can_take(at(ms)));
    EXPECT_EQ(admission.arrive(id, at(ms)).place, Admission::Place::held) << id;
  }
  void wait(Admission& admission, Id id, int ms) {
    ASSERT_TRUE(admission.can_take(at(ms))) << id;
    const auto arrival = admission.arrive(id, at(ms));
    EXPECT_EQ(arrival.place, Admission::Place::waiting) << id;
    EXPECT_FALSE(arrival.gives_way) << id;
  }
  static std::function<bool(Id)> anyone() {
    return [](Id) { return true; };
  }

  Admission::Clock::time_point start_ = Admission::Clock::now();
};

TEST_F(AdmissionTest, PastTheLimitNewcomersWaitAndTheRoomIsBounded) {
  Admission admission(limits(2, 2));
  hold(admission, 1, 0);
  hold(admission, 2, 0);
  wait(admission, 3, 0);
  wait(admission, 4, 50);
  EXPECT_EQ(admission.held(), 2u);
  EXPECT_EQ(admission.waiting(), 2u);
  // Full, and nobody has waited long enough to give way.
  EXPECT_FALSE(admission.can_take(at(99)));
  // The one waiting longest gives way to the next newcomer.
  ASSERT_TRUE(admission.can_take(at(100)));
  const auto arrival = admission.arrive(5, at(100));
  EXPECT_EQ(arrival.place, Admission::Place::waiting);
  EXPECT_EQ(arrival.gives_way, std::optional<Id>(3));
  EXPECT_FALSE(admission.is_waiting(3));
  EXPECT_EQ(admission.waiting(), 2u);
  // One told to come back already does not give way again.
  admission.turn_away(4);
  EXPECT_FALSE(admission.can_take(at(190)));
  // A held one that leaves makes room for the next to be held.
  admission.leave(1);
  EXPECT_TRUE(admission.can_take(at(190)));
  hold(admission, 6, 190);
}

// Which held connection gives way to a newcomer that asks at 2,000 ms, by
// what each was doing since when (ms); -1 for none.
TEST_F(AdmissionTest, TheOneThatHasDoneLeastForLongestGivesWay) {
  enum class Doing { idle, head, busy };
  struct Held {
    Doing doing;
    int since;
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    int gives_way;
  };
  const Case cases[] = {
      {"the longest idle", {{Doing::idle, 500}, {Doing::idle, 200}, {Doing::idle, 900}}, 1},
      {"the slowest head", {{Doing::head, 700}, {Doing::head, 300}, {Doing::busy, 0}}, 1},
      {"a slow head before a shorter idle", {{Doing::idle, 800}, {Doing::head, 400}}, 1},
      {"an idle one before a shorter head", {{Doing::idle, 100}, {Doing::head, 400}}, 0},
      {"just a second idle", {{Doing::busy, 0}, {Doing::idle, 1000}}, 1},
      // Not long enough at it (1 s), or busy with a request.
      {"idle under a second", {{Doing::idle, 1500}, {Doing::busy, 0}}, -1},
      {"in its head under a second", {{Doing::head, 1001}, {Doing::busy, 0}}, -1},
      {"all busy", {{Doing::busy, 0}, {Doing::busy, 0}}, -1},
  };
  for (const Case& c : cases) {
    Admission admission(limits(c.held.size()));
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      admission.arrive(i, at(0));
      const Held& h = c.held[i];
      if (h.doing == Doing::idle) admission.idle(i, at(h.since));
      if (h.doing == Doing::head) admission.in_head(i, at(h.since));
      if (h.doing == Doing::busy) admission.busy(i);
    }
    constexpr Id kNewcomer = 100;
    wait(admission, kNewcomer, 1900);
    admission.ask(kNewcomer);
    const auto grant = admission.grant(at(2000), anyone());
    EXPECT_EQ(admission.held(), c.held.size()) << c.what;
    if (c.gives_way < 0) {
      EXPECT_FALSE(grant) << c.what;
      EXPECT_TRUE(admission.is_waiting(kNewcomer)) << c.what;
      continue;
    }
    ASSERT_TRUE(grant) << c.what;
    EXPECT_EQ(grant->newcomer, kNewcomer) << c.what;
    EXPECT_EQ(grant->gives_way, std::optional<Id>(c.gives_way)) << c.what;
    EXPECT_FALSE(admission.is_waiting(kNewcomer)) << c.what;
  }
}

TEST_F(AdmissionTest, NewcomersThatAskAreGivenPlacesInTheOrderTheyAsked) {
  Admission admission(limits(2));
  hold(admission, 1, 0);
  hold(admission, 2, 0);
  for (Id id : {3, 4, 5}) wait(admission, id, 0);
  admission.ask(4);
  admission.ask(3);
  // 5 never says what it wants.
  EXPECT_FALSE(admission.grant(at(500), anyone()));
  // A place comes free: the first to ask takes it.
  admission.leave(2);
  auto grant = admission.grant(at(600), anyone());
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->newcomer, 4u);
  EXPECT_FALSE(grant->gives_way);
  EXPECT_FALSE(admission.grant(at(600), anyone()));
  // Then the one idle a second gives way to the next.
  grant = admission.grant(at(1000), anyone());
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->newcomer, 3u);
  EXPECT_EQ(grant->gives_way, std::optional<Id>(1));
  EXPECT_FALSE(admission.anyone_asking());
  EXPECT_EQ(admission.held(), 2u);
  EXPECT_TRUE(admission.is_waiting(5));
}

TEST_F(AdmissionTest, ARequestBegunKeepsItsStartAndAnAnswerEndsIt) {
  Admission admission(limits(1));
  hold(admission, 1, 0);
  admission.in_head(1, at(0));
  // More bytes of the same head.
  admission.in_head(1, at(900));
  wait(admission, 2, 1000);
  admission.ask(2);
  auto grant = admission.grant(at(1000), anyone());
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->gives_way, std::optional<Id>(1));
  // The newcomer is busy now: nobody can take its place.
  wait(admission, 3, 5000);
  admission.ask(3);
  EXPECT_FALSE(admission.grant(at(5000), anyone()));
  // Answered and kept alive, it is idle from then on.
  admission.idle(2, at(5000));
  EXPECT_FALSE(admission.grant(at(5999), anyone()));
  grant = admission.grant(at(6000), anyone());
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->gives_way, std::optional<Id>(2));
}

TEST_F(AdmissionTest, ACandidateThatMayNotGoIsPassedOver) {
  Admission admission(limits(3));
  for (Id id : {1, 2, 3}) {
    hold(admission, id, 0);
    admission.idle(id, at(static_cast<int>(id) * 10));
  }
  wait(admission, 4, 2000);
  admission.ask(4);
  // None may go: nobody is given a place, and the newcomer still waits.
  EXPECT_FALSE(admission.grant(at(2000), [](Id) { return false; }));
  EXPECT_TRUE(admission.is_waiting(4));
  std::vector<Id> asked;
  const auto grant = admission.grant(at(2000), [&](Id id) {
    asked.push_back(id);
    return id == 3;
  });
  EXPECT_EQ(asked, (std::vector<Id>{1, 2, 3}));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->gives_way, std::optional<Id>(3));
}

TEST_F(AdmissionTest, OneTurnedAwayOrGoneIsNotGivenAPlace) {
  Admission admission(limits(1));
  hold(admission, 1, 0);
  wait(admission, 2, 0);
  wait(admission, 3, 0);
  admission.ask(2);
  admission.ask(3);
  admission.turn_away(2);
  admission.leave(3);
  // Asking again changes nothing, and one never seen cannot ask.
  admission.ask(2);
  admission.ask(99);
  admission.leave(1);
  EXPECT_FALSE(admission.grant(at(10), anyone()));
  EXPECT_FALSE(admission.anyone_asking());
  EXPECT_EQ(admission.held(), 0u);
}

}  // namespace
}  // namespace task_service
