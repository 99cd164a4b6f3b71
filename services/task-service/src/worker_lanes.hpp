// The worker threads that answer complete requests, in lanes: calls that
// may each take long (hashing a password, waiting for an outside service)
// queue among themselves and not in front of everyone else's. Within a
// lane, requests that share an order key are answered one after another in
// the order they were handed in. Knows nothing of sockets: whoever submits
// a job takes its answer back with take_finished().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http.hpp"

namespace task_service {

struct Lane {
  std::size_t workers = 1;
  // Complete requests that may wait for a worker; beyond, the call is
  // answered `busy_status` at once.
  std::size_t max_waiting = SIZE_MAX;
  int busy_status = 503;
  std::string busy_message;
};

// Answers one complete request; called on a worker thread.
using Handler = std::function<http::Response(http::Request&)>;

// One complete request for a worker.
struct Job {
  // Whom the answer goes to; handed back as it is.
  std::uint64_t connection = 0;
  http::Request request;
  // Jobs with the same key are answered one after another, in the order
  // they were submitted; empty for a job that may run beside any other.
  std::string order_key;
  bool close_connection = false;
};

// What a worker made of a job: the answer as it goes on the wire, empty
// when the handler failed without one.
struct FinishedJob {
  std::uint64_t connection = 0;
  std::string method;
  std::string path;
  std::string origin;
  int status = 0;
  std::string answer;
  bool close = false;
};

class WorkerLanes {
 public:
  // `on_finished` is called on the worker's thread after each job has been
  // put among the finished ones.
  WorkerLanes(std::vector<Lane> lanes, Handler handler, std::function<void()> on_finished);
  // Joins the workers; jobs still waiting are dropped.
  ~WorkerLanes();
  WorkerLanes(const WorkerLanes&) = delete;
  WorkerLanes& operator=(const WorkerLanes&) = delete;

  // At least one lane; a lane index past the last is refused by submit().
  std::size_t size() const { return lanes_.size(); }
  const Lane& lane(std::size_t index) const;

  // False when the lane's workers are busy and its waiting room is full:
  // the job is not taken and the caller answers it as busy.
  bool submit(std::size_t lane, Job job);
  // The jobs answered since the last call, in the order they finished; one
  // key's in the order they were submitted.
  std::deque<FinishedJob> take_finished();
  // Jobs waiting or being answered, over all lanes.
  std::size_t in_progress() const;
  // Stops the workers once each has finished the job it holds; idempotent.
  void join();

 private:
  struct State;
  void work(State& lane);

  Handler handler_;
  std::function<void()> on_finished_;
  std::vector<std::unique_ptr<State>> lanes_;
  std::mutex finished_mutex_;
  std::deque<FinishedJob> finished_;
};

}  // namespace task_service
