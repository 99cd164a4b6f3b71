// The worker lanes on their own, with a handler the test holds up at will:
// the order of one key's jobs, jobs of other keys passing a held-up one,
// and a lane that is full.
#include "worker_lanes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace task_service {
namespace {

using std::chrono::seconds;

// A handler whose calls wait while their path is held, and a record of the
// order the calls began and ended in.
class Bench {
 public:
  explicit Bench(std::vector<Lane> lanes)
      : lanes_(
            std::move(lanes), [this](http::Request& request) { return answer(request); },
            [this] { on_finished(); }) {}
  // A test that failed half-way leaves no worker held up at the join.
  ~Bench() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    changed_.notify_all();
  }

  WorkerLanes& lanes() { return lanes_; }

  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(path);
    }
    changed_.notify_all();
  }

  bool submit(const std::string& path, const std::string& key, std::size_t lane = 0) {
    Job job;
    job.request.method = "PUT";
    job.request.path = path;
    job.order_key = key;
    return lanes_.submit(lane, std::move(job));
  }

  // Waits until `count` calls have begun; false when they did not.
  bool wait_begun(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] { return begun_.size() >= count; });
  }
  // Waits until `count` jobs have been handed back.
  bool wait_finished(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] {
      for (auto& done : lanes_.take_finished()) finished_.push_back(done.path);
      return finished_.size() >= count;
    });
  }

  std::vector<std::string> begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  std::vector<std::string> finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // The most calls of one key that ran at the same time.
  std::size_t most_at_once_per_key() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  http::Response answer(http::Request& request) {
    const std::string key = request.path.substr(0, request.path.find('-'));
    std::unique_lock lock(mutex_);
    begun_.push_back(request.path);
    most_at_once_ = std::max(most_at_once_, ++running_[key]);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.count(request.path); });
    --running_[key];
    return http::Response{200, {}, request.path};
  }
  void on_finished() {
    // Taken under the lock so that a waiter cannot miss it.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::vector<std::string> begun_;
  std::vector<std::string> finished_;
  std::map<std::string, std::size_t> running_;
  std::size_t most_at_once_ = 0;
  // Last: its workers are joined before the members above go.
  WorkerLanes lanes_;
};

// Four workers and one key's twelve jobs: answered one at a time, in the
// order they were submitted.
TEST(WorkerLanes, AnswersOneKeysJobsOneAfterAnotherInOrder) {
  Bench bench({Lane{4, SIZE_MAX, 503, ""}});
  // The first is held until all are in, so that the others queue behind it.
  bench.hold("a-0");
  std::vector<std::string> submitted;
  for (int i = 0; i < 12; ++i) {
    submitted.push_back("a-" + std::to_string(i));
    ASSERT_TRUE(bench.submit(submitted.back(), "a"));
  }
  ASSERT_TRUE(bench.wait_begun(1));
  bench.release("a-0");
  ASSERT_TRUE(bench.wait_finished(12));
  EXPECT_EQ(bench.begun(), submitted);
  EXPECT_EQ(bench.finished(), submitted);
  EXPECT_EQ(bench.most_at_once_per_key(), 1u);
  EXPECT_EQ(bench.lanes().in_progress(), 0u);
}

// A held-up key holds up only its own later jobs: another key's and keyless
// jobs go past them.
TEST(WorkerLanes, OtherKeysGoPastAKeyThatIsHeldUp) {
  Bench bench({Lane{2, SIZE_MAX, 503, ""}});
  bench.hold("a-0");
  ASSERT_TRUE(bench.submit("a-0", "a"));
  ASSERT_TRUE(bench.wait_begun(1));
  ASSERT_TRUE(bench.submit("a-1", "a"));
  ASSERT_TRUE(bench.submit("b-0", "b"));
  ASSERT_TRUE(bench.submit("c-0", ""));
  ASSERT_TRUE(bench.wait_finished(2));
  EXPECT_EQ(bench.finished(), (std::vector<std::string>{"b-0", "c-0"}));
  EXPECT_EQ(bench.begun(), (std::vector<std::string>{"a-0", "b-0", "c-0"}))
      << "a-1 waits for a-0 although a worker is free";
  bench.release("a-0");
  ASSERT_TRUE(bench.wait_finished(4));
  EXPECT_EQ(bench.finished(), (std::vector<std::string>{"b-0", "c-0", "a-0", "a-1"}));
}

// A lane takes as many jobs as it has workers and waiting room; the next is
// refused, as soon as a job is answered there is room again, and the other
// lanes take theirs meanwhile.
TEST(WorkerLanes, AFullLaneRefusesTheNextJobUntilOneIsAnswered) {
  Bench bench({Lane{1, SIZE_MAX, 503, ""}, Lane{2, 3, 503, "busy"}});
  for (int i = 0; i < 5; ++i) {
    const std::string path = "x" + std::to_string(i) + "-0";
    bench.hold(path);
    ASSERT_TRUE(bench.submit(path, "", 1)) << path;
  }
  EXPECT_FALSE(bench.submit("x5-0", "", 1));
  EXPECT_EQ(bench.lanes().in_progress(), 5u);
  EXPECT_TRUE(bench.submit("y-0", "", 0)) << "another lane";
  ASSERT_TRUE(bench.wait_finished(1));
  EXPECT_FALSE(bench.submit("x6-0", "", 1)) << "still full";
  EXPECT_FALSE(bench.submit("z-0", "", 2)) << "no such lane";

  ASSERT_TRUE(bench.wait_begun(3));
  bench.release("x0-0");
  ASSERT_TRUE(bench.wait_finished(2));
  EXPECT_TRUE(bench.submit("x7-0", "", 1));
  EXPECT_FALSE(bench.submit("x8-0", "", 1));
  for (int i = 1; i < 5; ++i) bench.release("x" + std::to_string(i) + "-0");
  ASSERT_TRUE(bench.wait_finished(7));
  EXPECT_EQ(bench.lanes().in_progress(), 0u);
}

// A lane with no waiting room takes only as many jobs as it has workers.
TEST(WorkerLanes, ALaneWithoutWaitingRoomTakesOneJobAWorker) {
  Bench bench({Lane{2, 0, 503, ""}});
  bench.hold("a-0");
  bench.hold("b-0");
  ASSERT_TRUE(bench.submit("a-0", ""));
  ASSERT_TRUE(bench.submit("b-0", ""));
  EXPECT_FALSE(bench.submit("c-0", ""));
  bench.release("a-0");
  bench.release("b-0");
  ASSERT_TRUE(bench.wait_finished(2));
  EXPECT_TRUE(bench.submit("c-0", ""));
  ASSERT_TRUE(bench.wait_finished(3));
}

// The answer as the loop writes it, and a handler that throws hands back
// no answer at all, so that the loop closes that connection.
TEST(WorkerLanes, HandsBackTheSerializedAnswerOrNoneWhenTheHandlerThrew) {
  std::mutex mutex;
  std::condition_variable changed;
  WorkerLanes lanes(
      {Lane{1, SIZE_MAX, 503, ""}},
      [](http::Request& request) -> http::Response {
        if (request.path == "/throws") throw std::runtime_error("no");
        return http::Response{201, {}, "{}"};
      },
      [&] {
        std::lock_guard lock(mutex);
        changed.notify_all();
      });
  for (const char* path : {"/ok", "/throws"}) {
    Job job;
    job.connection = path[1] == 'o' ? 7 : 8;
    job.request.method = "POST";
    job.request.path = path;
    job.request.headers = {{"Origin", "app://vorla"}};
    job.close_connection = path[1] == 't';
    ASSERT_TRUE(lanes.submit(0, std::move(job)));
  }
  std::vector<FinishedJob> done;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(20), [&] {
      for (auto& d : lanes.take_finished()) done.push_back(std::move(d));
      return done.size() == 2;
    }));
  }
  EXPECT_EQ(done[0].connection, 7u);
  EXPECT_EQ(done[0].status, 201);
  EXPECT_EQ(done[0].origin, "app://vorla");
  EXPECT_EQ(done[0].answer, http::serialize(http::Response{201, {}, "{}"}, false));
  EXPECT_EQ(done[1].connection, 8u);
  EXPECT_TRUE(done[1].answer.empty());
  EXPECT_TRUE(done[1].close);
}

}  // namespace
}  // namespace task_service
