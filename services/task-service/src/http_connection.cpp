#include "http_connection.hpp"

#include <utility>

namespace task_service {

HttpConnection::Step HttpConnection::scan() {
  Step step;
  if (in_.empty()) return step;
  switch (framer_.scan(in_)) {
    case RequestFramer::Status::refused:
      step.kind = Step::Kind::refuse;
      step.status = framer_.refusal();
      break;
    case RequestFramer::Status::more:
      // The framer has refused a body it cannot take by now, so a client
      // told to go on sends one worth reading.
      if (framer_.header_complete() && framer_.expects_continue() && !continue_sent_ &&
          framer_.has_body()) {
        step.kind = Step::Kind::send_continue;
      }
      break;
    case RequestFramer::Status::complete:
      step.kind = Step::Kind::request;
      break;
  }
  return step;
}

HttpConnection::Taken HttpConnection::take_request(bool stopping) {
  const std::size_t length = framer_.length();
  Taken taken;
  taken.request = framer_.take_request(std::string_view(in_).substr(0, length));
  // A client that has ended its side after this request has nothing more
  // to send; one that sent more before ending it is answered for all.
  taken.close = framer_.asks_to_close() || (peer_done_ && in_.size() == length) ||
                served_ + 1 >= keep_alive_max_ || stopping;
  in_.erase(0, length);
  return taken;
}

void HttpConnection::hand_over() {
  next_request();
  phase_ = Phase::working;
}

void HttpConnection::next_request() {
  framer_.reset();
  continue_sent_ = false;
}

HttpConnection::Early HttpConnection::answer_early(bool close) {
  Early early;
  early.method = framer_.method().empty() ? "-" : framer_.method();
  early.path = framer_.path().empty() ? "-" : framer_.path();
  early.origin = framer_.origin();
  // A refused request's framing is lost, so the connection cannot carry
  // another one.
  const bool framing_lost = framer_.refusal() != 0;
  if (!framing_lost) next_request();
  early.close = close || framing_lost || peer_done_;
  return early;
}

void HttpConnection::start_answer(std::string bytes, bool close_after) {
  out_ = std::move(bytes);
  out_sent_ = 0;
  close_after_ = close_after;
  phase_ = Phase::writing;
}

HttpConnection::After HttpConnection::answered(bool stopping) {
  out_ = std::string();
  out_sent_ = 0;
  // While stopping, a connection carries no further request, also one
  // whose answer was written as kept alive before the stop.
  if (close_after_ || stopping) {
    phase_ = Phase::draining;
    return After::drain;
  }
  phase_ = Phase::reading;
  if (!in_.empty()) return After::next_request;
  return peer_done_ ? After::close : After::idle;
}

}  // namespace task_service
