#include "worker_lanes.hpp"

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <utility>

namespace task_service {

struct WorkerLanes::State {
  Lane lane;
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  std::size_t pending = 0;  // waiting or being answered
  // The order keys of the jobs being answered.
  std::unordered_set<std::string> keys_in_service;
  bool stopping = false;
  std::vector<std::thread> workers;
};

WorkerLanes::WorkerLanes(std::vector<Lane> lanes, Handler handler,
                         std::function<void()> on_finished)
    : handler_(std::move(handler)), on_finished_(std::move(on_finished)) {
  if (lanes.empty()) lanes.push_back(Lane{});
  for (const Lane& lane : lanes) {
    auto state = std::make_unique<State>();
    state->lane = lane;
    lanes_.push_back(std::move(state));
  }
  for (auto& lane : lanes_) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, lane->lane.workers); ++i) {
      lane->workers.emplace_back([this, state = lane.get()] { work(*state); });
    }
  }
}

WorkerLanes::~WorkerLanes() { join(); }

const Lane& WorkerLanes::lane(std::size_t index) const { return lanes_.at(index)->lane; }

bool WorkerLanes::submit(std::size_t index, Job job) {
  if (index >= lanes_.size()) return false;
  State& lane = *lanes_[index];
  {
    std::lock_guard lock(lane.mutex);
    const std::size_t workers = lane.lane.workers;
    if (lane.pending >= workers && lane.pending - workers >= lane.lane.max_waiting) return false;
    ++lane.pending;
    lane.jobs.push_back(std::move(job));
  }
  lane.ready.notify_one();
  return true;
}

std::deque<FinishedJob> WorkerLanes::take_finished() {
  std::deque<FinishedJob> taken;
  std::lock_guard lock(finished_mutex_);
  taken.swap(finished_);
  return taken;
}

std::size_t WorkerLanes::in_progress() const {
  std::size_t jobs = 0;
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    jobs += lane->pending;
  }
  return jobs;
}

void WorkerLanes::join() {
  for (auto& lane : lanes_) {
    {
      std::lock_guard lock(lane->mutex);
      lane->stopping = true;
    }
    lane->ready.notify_all();
  }
  for (auto& lane : lanes_) {
    for (auto& worker : lane->workers) {
      if (worker.joinable()) worker.join();
    }
  }
}

void WorkerLanes::work(State& lane) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(lane.mutex);
      // The oldest job whose key no other worker holds: a key's later jobs
      // wait behind its earlier ones, everyone else's go past them.
      auto next = lane.jobs.end();
      lane.ready.wait(lock, [&] {
        next = std::find_if(lane.jobs.begin(), lane.jobs.end(), [&](const Job& j) {
          return j.order_key.empty() || !lane.keys_in_service.count(j.order_key);
        });
        return lane.stopping || next != lane.jobs.end();
      });
      if (lane.stopping) return;
      job = std::move(*next);
      lane.jobs.erase(next);
      if (!job.order_key.empty()) lane.keys_in_service.insert(job.order_key);
    }
    FinishedJob done;
    done.connection = job.connection;
    done.method = job.request.method;
    done.path = job.request.path;
    done.origin = job.request.get_header_value("Origin");
    done.close = job.close_connection;
    try {
      const http::Response response = handler_(job.request);
      done.status = response.status;
      done.answer = http::serialize(response, done.close, done.method);
    } catch (...) {
      done.answer.clear();
    }
    // Handed back in the same step as its place and its key are given up:
    // one key's answers come back in the order they were given, and a job
    // handed back no longer fills its lane.
    {
      std::lock_guard lock(lane.mutex);
      {
        std::lock_guard finished_lock(finished_mutex_);
        finished_.push_back(std::move(done));
      }
      --lane.pending;
      if (!job.order_key.empty()) lane.keys_in_service.erase(job.order_key);
    }
    if (!job.order_key.empty()) lane.ready.notify_all();
    if (on_finished_) on_finished_();
  }
}

}  // namespace task_service
