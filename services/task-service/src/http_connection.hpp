// One connection's HTTP/1.1 phases, apart from its socket: the bytes that
// have arrived and the request being framed in them, the answer being
// written, and what each step asks of the event loop (send "100 Continue",
// hand a request to a worker, answer before that, keep the connection alive
// for the next request or end it). The loop reads and writes the socket
// and keeps the time-outs; this decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framing.hpp"
#include "http.hpp"

namespace task_service {

class HttpConnection {
 public:
  // Reading a request; a worker has it; its answer is going out; after a
  // closing answer, what the client still sends is read and dropped.
  enum class Phase { reading, working, writing, draining };

  // `keep_alive_max`: requests one connection carries at most.
  explicit HttpConnection(FramingLimits limits = {}, std::size_t keep_alive_max = 1000)
      : framer_(limits), keep_alive_max_(keep_alive_max) {}

  Phase phase() const { return phase_; }
  const RequestFramer& framer() const { return framer_; }
  // Bytes received and not yet taken as a request.
  bool has_input() const { return !in_.empty(); }

  void received(std::string_view bytes) { in_.append(bytes); }
  // The client has ended its side: it sends nothing more.
  void peer_ended() { peer_done_ = true; }
  bool peer_done() const { return peer_done_; }

  struct Step {
    enum class Kind {
      // Nothing to do until more arrives.
      wait,
      // Send kContinue, then continue_sent(): the client waits for it
      // before its body. Only when the declared body is acceptable.
      send_continue,
      // A whole request has arrived: take_request().
      request,
      // It cannot be valid: answer `status` and close (answer_early()).
      refuse,
    };
    Kind kind = Kind::wait;
    int status = 0;
  };
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // What the bytes received so far ask for.
  Step scan();
  void continue_sent() { continue_sent_ = true; }

  struct Taken {
    http::Request request;
    // The answer ends the connection.
    bool close = false;
  };
  // After a `request` step: the request, out of the input. `stopping`:
  // the connection carries no further request. Then either hand_over()
  // to a worker, or answer_early() (no worker would take it).
  Taken take_request(bool stopping);
  void hand_over();

  struct Early {
    std::string method;
    std::string path;
    std::string origin;
    bool close = false;
  };
  // An answer to the request framed so far, given before a worker has it:
  // what the log and the answer need, and whether the connection ends with
  // it (asked, or the request's framing is lost, or the client is done).
  // The framing is reset for the next request when it can be.
  Early answer_early(bool close);

  // The answer goes out, ending the connection after it or not.
  void start_answer(std::string bytes, bool close_after);
  std::string_view unsent() const { return std::string_view(out_).substr(out_sent_); }
  // Bytes of the answer not yet handed to the system, for the loop's bound.
  std::size_t held_bytes() const { return out_.size(); }
  // `n` more bytes went out.
  void sent(std::size_t n) { out_sent_ += n; }

  enum class After {
    // Half-close and read what comes until the client closes.
    drain,
    // Kept alive, with nothing of a next request received.
    idle,
    // A pipelined request waits: scan() it (from the loop, not nested).
    next_request,
    // The client ended its side and nothing of a request is left.
    close,
  };
  // The whole answer went out; `stopping`: the connection carries no
  // further request.
  After answered(bool stopping);

  // Answers given on this connection so far (keep-alive's bound).
  std::size_t served() const { return served_; }
  void count_served() { ++served_; }

 private:
  void next_request();

  RequestFramer framer_;
  std::size_t keep_alive_max_;
  Phase phase_ = Phase::reading;
  std::string in_;
  bool continue_sent_ = false;
  bool peer_done_ = false;
  std::string out_;
  std::size_t out_sent_ = 0;
  bool close_after_ = false;
  std::size_t served_ = 0;
};

}  // namespace task_service
