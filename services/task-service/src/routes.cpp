#include "routes.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "chat.hpp"
#include "clock.hpp"
#include "crypto.hpp"
#include "known_devices.hpp"
#include "log.hpp"
#include "login_throttle.hpp"
#include "store.hpp"
#include "wire.hpp"

namespace task_service {
namespace {

using http::Request;
using http::Response;

constexpr std::int64_t kSessionLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
// A device token outlives many sessions: it is what lets its owner in while
// others guess at the account.
constexpr std::int64_t kDeviceLifetimeMs = 365LL * 24 * 60 * 60 * 1000;
constexpr std::int64_t kDevicesPerAccount = 20;
// Where a client that sends no cookies shows its device token.
constexpr std::string_view kDeviceHeader = "Vorla-Device";
// One device cookie per account: the prefix and the account's id.
constexpr std::string_view kDeviceCookiePrefix = "vorla_device_";
constexpr const char* kJsonType = "application/json; charset=utf-8";

struct Reply {
  int status = 200;
  json body;
  ApiError::Headers headers = {};
};

// ---- the one error path -------------------------------------------------

using http::message_for_status;

void send_error(Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(to_text(error_json(message)), kJsonType);
}

void send_reply(Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(to_text(reply.body), kJsonType);
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
}

// Runs one route body and turns whatever it throws into an error answer.
template <class Body>
void respond(const Request& req, Response& res, Body&& body) {
  try {
    send_reply(res, body(req));
  } catch (const ApiError& e) {
    send_error(res, e.status(), e.what());
    for (const auto& [name, value] : e.headers()) res.set_header(name, value);
  } catch (const DatabaseError& e) {
    log::error(std::string("database: ") + e.what() + " (" + req.method + " " + req.path + ")");
    send_error(res, 500, message_for_status(500));
  } catch (const std::exception& e) {
    log::error(std::string("unexpected: ") + e.what() + " (" + req.method + " " + req.path + ")");
    send_error(res, 500, message_for_status(500));
  }
}

// One access-log line: method, path and status only, since bodies and
// headers carry passwords and tokens. A refusal (the client's fault, or a
// service too busy) is what a flood is made of: such lines are counted
// rather than written one by one once there are many.
void log_access(std::string_view method, std::string_view path, int status) {
  const std::string line =
      std::string(method) + " " + std::string(path) + " " + std::to_string(status);
  const bool refused = (status >= 400 && status < 500) || status == 503;
  if (refused) {
    log::refusal(line);
  } else {
    log::info(line);
  }
}

// What a held-back registration is told: the wait in seconds, or in whole
// minutes once it is long.
std::string registration_wait_text(std::int64_t seconds) {
  const std::string wait = seconds < 120 ? std::to_string(seconds) + " 秒"
                                         : std::to_string((seconds + 59) / 60) + " 分钟";
  return "注册过于频繁，请 " + wait + "后再试";
}

// ---- CORS ---------------------------------------------------------------

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Any answer to one of the page's origins, errors included, so that the
// page can read why it was refused.
void add_cors_headers(std::string_view origin, Response& res) {
  if (!is_allowed_origin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  // How long a busy or held-back call should wait, for the page to tell.
  res.set_header("Access-Control-Expose-Headers", "Retry-After");
}

// Bodies are read as JSON only: a form or text/plain body is what another
// site's page can send without a preflight, so taking it would let any site
// write here in the user's name.
bool is_json_media_type(std::string_view type) {
  return http::equals_ignoring_case(http::trim(type.substr(0, type.find(';'))), "application/json");
}

bool carries_body(const Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

void answer_preflight(std::string_view origin, Response& res) {
  res.status = 204;
  if (!is_allowed_origin(origin)) return;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers",
                 "Content-Type, Authorization, " + std::string(kDeviceHeader));
  res.set_header("Access-Control-Max-Age", "600");
}

// Calls `visit(name, value)` for each cookie of a Cookie header ("a=1;
// b=2") until it returns true; true when one did.
template <class Visit>
bool find_cookie(std::string_view header, Visit&& visit) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    pair.remove_prefix(std::min(pair.size(), pair.find_first_not_of(" \t")));
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos &&
        visit(pair.substr(0, equals), pair.substr(equals + 1))) {
      return true;
    }
  }
  return false;
}

// The value of the named cookie in a Cookie header, or "".
std::string cookie_value(std::string_view header, std::string_view name) {
  std::string value;
  find_cookie(header, [&](std::string_view cookie, std::string_view text) {
    if (cookie != name) return false;
    value = text;
    return true;
  });
  return value;
}

// ---- the calls ----------------------------------------------------------

class Api {
 public:
  Api(Database& database, std::optional<ChatEndpoint> chat)
      : database_(database), chat_(std::move(chat)) {
    // Log-ins for unknown names verify against this, so that the answer
    // takes as long as for a known name with a wrong password.
    auto hash = crypto::hash_password(crypto::new_session_token());
    if (!hash) throw std::runtime_error(hash.error());
    decoy_hash_ = std::move(hash.value());
    Transaction tx(database_, Transaction::Kind::read);
    for (const auto& device : store::live_devices(tx, now_ms())) {
      devices_.add(device.token_digest, device.expires_at);
    }
  }

  // Whether a log-in shows a device token that the service holds, of any
  // account. Asked by the event loop before a worker takes the call, so
  // from memory only; which account's it is, is for the log-in to check.
  bool shows_known_device(const Request& req) const {
    const std::int64_t now = now_ms();
    const auto known = [&](std::string_view shown) {
      return crypto::looks_like_session_token(shown) &&
             devices_.holds(crypto::token_digest(shown), now);
    };
    return known(req.get_header_value(kDeviceHeader)) ||
           find_cookie(req.get_header_value("Cookie"),
                       [&](std::string_view name, std::string_view value) {
                         return has_prefix(name, kDeviceCookiePrefix) && known(value);
                       });
  }

  // Registration and log-in hand the client a device token. A client that
  // keeps cookies gets it as a cookie that only the log-in call gets back and
  // no script can read; the board's page, whose calls go cross-site where
  // such a cookie is not sent, gets it in the answer and shows it in a
  // header of its next log-in.
  Reply register_user(const Request& req) {
    const auto credentials = read_credentials(parse_object_body(req.body));
    // The name is looked at before the password is hashed: a flood of taken
    // names costs a lookup each, not 64 MiB each.
    {
      Transaction tx(database_, Transaction::Kind::read);
      if (store::find_user_by_name(tx, credentials.username)) {
        refuse_taken_name(credentials.username, req.remote_addr);
      }
    }
    // A free name has no account to guard: the failed log-ins of others on
    // this address do not hold it up, only the accounts it made before.
    if (auto wait = throttle_.begin_account(req.remote_addr, now_ms())) {
      log::refusal("registration refused: too many accounts from one address");
      throw ApiError(429, registration_wait_text(*wait), {{"Retry-After", std::to_string(*wait)}});
    }
    AccountReservation reservation(throttle_, req.remote_addr);
    auto hash = crypto::hash_password(credentials.password);
    if (!hash) throw std::runtime_error(hash.error());
    const std::int64_t now = now_ms();
    const std::string token = crypto::new_session_token();

    Transaction tx(database_);
    // Taken meanwhile by a registration that hashed beside this one.
    if (store::find_user_by_name(tx, credentials.username)) {
      reservation.give_back();
      refuse_taken_name(credentials.username, req.remote_addr);
    }
    UserRecord user{store::insert_user(tx, credentials.username, hash.value(),
                                       std::string(kDefaultAiModel), now),
                    credentials.username,
                    hash.value(),
                    std::string(kDefaultAiModel),
                    {}};
    store::insert_session(tx, crypto::token_digest(token), user.id, now, now + kSessionLifetimeMs);
    const std::string device = hand_out_device(tx, user.id, std::nullopt, now);
    tx.commit();
    reservation.keep();
    log::info("registered user " + std::to_string(user.id));
    return account_reply(201, user, token, device);
  }

  Reply login(const Request& req) {
    const auto credentials = read_credentials(parse_object_body(req.body));
    std::optional<UserRecord> user;
    // The digest of the device token this account handed the client, if it
    // showed one: such a client is throttled on its own failures only.
    std::optional<std::string> device;
    {
      Transaction tx(database_, Transaction::Kind::read);
      user = store::find_user_by_name(tx, credentials.username);
      if (user) device = shown_device(tx, req, user->id, now_ms());
    }
    const LoginAttempt attempt{credentials.username, req.remote_addr, device};
    hold_back_while_waiting(attempt);
    // Verified outside any transaction: the hash takes tens of milliseconds
    // and must not hold the database.
    const bool verified =
        crypto::verify_password(user ? user->password_hash : decoy_hash_, credentials.password);
    if (!user || !verified) throw ApiError(401, "用户名或密码错误");
    throttle_.succeeded(attempt);

    const std::int64_t now = now_ms();
    const std::string token = crypto::new_session_token();
    Transaction tx(database_);
    store::delete_expired_sessions(tx, now);
    store::insert_session(tx, crypto::token_digest(token), user->id, now, now + kSessionLifetimeMs);
    const std::string fresh_device = hand_out_device(tx, user->id, device, now);
    tx.commit();
    return account_reply(200, *user, token, fresh_device);
  }

  Reply me(const Request& req) {
    Transaction tx(database_, Transaction::Kind::read);
    const UserRecord user = authenticate(tx, req);
    return {200, {{"user", user_json(user)}, {"settings", settings_json(user)}}};
  }

  Reply update_settings(const Request& req) {
    Transaction tx(database_);
    UserRecord user = authenticate(tx, req);
    user.opacity = read_opacity(parse_object_body(req.body));
    store::set_opacity(tx, user.id, *user.opacity);
    tx.commit();
    return {200, {{"settings", settings_json(user)}}};
  }

  Reply update_ai_model(const Request& req) {
    Transaction tx(database_);
    UserRecord user = authenticate(tx, req);
    user.ai_model = read_ai_model(parse_object_body(req.body));
    store::set_ai_model(tx, user.id, user.ai_model);
    tx.commit();
    return {200, {{"user", user_json(user)}}};
  }

  Reply tasks_by_date(const Request& req) {
    Transaction tx(database_, Transaction::Kind::read);
    const UserRecord user = authenticate(tx, req);
    const std::string day = req.matches[1];
    if (!is_valid_day_key(day)) throw ApiError(400, "日期格式应为 YYYY-MM-DD: " + day);
    return {200, tasks_json(store::tasks_of_day(tx, user.id, day))};
  }

  Reply calendar(const Request& req) {
    Transaction tx(database_, Transaction::Kind::read);
    const UserRecord user = authenticate(tx, req);
    return {200, calendar_json(store::calendar(tx, user.id))};
  }

  Reply create_task(const Request& req) {
    Transaction tx(database_);
    const UserRecord user = authenticate(tx, req);
    const NewTask draft = read_new_task(parse_object_body(req.body));
    if (store::task_exists(tx, user.id, draft.id)) throw ApiError(409, "任务已存在");
    TaskRecord task;
    task.id = draft.id;
    task.content = draft.content;
    task.x = draft.x;
    task.y = draft.y;
    task.created_at_ms = now_ms();
    task.day = draft.day.value_or(local_day_key(task.created_at_ms));
    store::insert_task(tx, user.id, task);
    tx.commit();
    return {201, task_json(task)};
  }

  Reply update_task(const Request& req) {
    Transaction tx(database_);
    const UserRecord user = authenticate(tx, req);
    const TaskChanges changes = read_task_changes(parse_object_body(req.body));
    TaskRecord task = find_own_task(tx, user, req.matches[1]);
    apply_changes(task, changes);
    store::save_task(tx, user.id, task);
    tx.commit();
    return {200, task_json(task)};
  }

  Reply delete_task(const Request& req) {
    Transaction tx(database_);
    const UserRecord user = authenticate(tx, req);
    const std::string id = req.matches[1];
    if (!is_valid_task_id(id) || !store::delete_task(tx, user.id, id)) {
      throw ApiError(404, "任务不存在");
    }
    tx.commit();
    return {200, {{"ok", true}}};
  }

  Reply chat(const Request& req) {
    UserRecord user;
    std::vector<HistoryDay> history;
    {
      Transaction tx(database_, Transaction::Kind::read);
      user = authenticate(tx, req);
      if (chat_) history = recent_history(tx, user.id);
    }
    const std::string question = read_chat_message(parse_object_body(req.body));
    if (!chat_) throw ApiError(503, "知识库对话尚未配置");
    // Asked outside the transaction: the answer may take many seconds.
    auto reply = ask_chat_completions(*chat_, chat_model_for(user.ai_model),
                                      chat_system_prompt(history), question);
    if (!reply) throw ApiError(502, reply.error());
    return {200, {{"reply", reply.value()}}};
  }

 private:
  // One cookie per account, so that a client used for several accounts
  // stays known to each.
  static std::string device_cookie_name(std::int64_t user_id) {
    return std::string(kDeviceCookiePrefix) + std::to_string(user_id);
  }

  // The digest of the account's device token that the request shows, in the
  // header or in its cookie; nothing when it shows none that is valid.
  static std::optional<std::string> shown_device(Transaction& tx, const Request& req,
                                                 std::int64_t user_id, std::int64_t now) {
    for (const std::string& shown :
         {req.get_header_value(kDeviceHeader),
          cookie_value(req.get_header_value("Cookie"), device_cookie_name(user_id))}) {
      if (!crypto::looks_like_session_token(shown)) continue;
      std::string digest = crypto::token_digest(shown);
      if (store::is_device_of(tx, digest, user_id, now)) return digest;
    }
    return std::nullopt;
  }

  // A fresh device token for the account, in place of the one the client
  // showed.
  std::string hand_out_device(Transaction& tx, std::int64_t user_id,
                              const std::optional<std::string>& replaced, std::int64_t now) {
    if (replaced) store::delete_device(tx, *replaced);
    std::string token = crypto::new_session_token();
    const std::string digest = crypto::token_digest(token);
    const std::int64_t expires_at = now + kDeviceLifetimeMs;
    store::insert_device(tx, digest, user_id, now, expires_at);
    const auto dropped = store::prune_devices(tx, user_id, kDevicesPerAccount, now);
    // Told before the commit: should it fail, a token known here and not in
    // the table only lets a log-in into the device lane, where the log-in
    // asks the table.
    devices_.add(digest, expires_at);
    if (replaced) devices_.remove(*replaced);
    for (const std::string& gone : dropped) devices_.remove(gone);
    return token;
  }

  // The answer of a registration or log-in: the user, the session token and
  // the device token, in the body and as the cookie.
  static Reply account_reply(int status, const UserRecord& user, const std::string& token,
                             const std::string& device) {
    std::string cookie = device_cookie_name(user.id) + "=" + device +
                         "; Max-Age=" + std::to_string(kDeviceLifetimeMs / 1000) +
                         "; Path=/api/auth/login; HttpOnly; SameSite=Strict";
    return {status,
            {{"user", user_json(user)}, {"token", token}, {"deviceToken", device}},
            {{"Set-Cookie", std::move(cookie)}}};
  }

  // 429 while the attempt has to wait; otherwise it counts as a failure
  // until throttle_.succeeded().
  void hold_back_while_waiting(const LoginAttempt& attempt) {
    auto wait = throttle_.begin(attempt, now_ms());
    if (!wait) return;
    log::refusal("log-in refused for a while after repeated failures");
    throw ApiError(429, "登录失败次数过多，请 " + std::to_string(*wait) + " 秒后再试",
                   {{"Retry-After", std::to_string(*wait)}});
  }

  // A taken name answers 409, so registration is one more road for trying
  // names: it counts as a failed log-in of the name, and waits as one. Always
  // throws.
  [[noreturn]] void refuse_taken_name(std::string_view name, std::string_view address) {
    if (auto wait = throttle_.begin(LoginAttempt{name, address, std::nullopt}, now_ms())) {
      log::refusal("registration of a taken name refused for a while after repeated failures");
      throw ApiError(429, registration_wait_text(*wait), {{"Retry-After", std::to_string(*wait)}});
    }
    throw ApiError(409, "用户名已存在");
  }

  // An account counted against its address from before the password is
  // hashed, so that registrations at the same moment cannot all slip
  // through; given back unless the account was made.
  class AccountReservation {
   public:
    AccountReservation(LoginThrottle& throttle, std::string_view address)
        : throttle_(throttle), address_(address) {}
    AccountReservation(const AccountReservation&) = delete;
    AccountReservation& operator=(const AccountReservation&) = delete;
    ~AccountReservation() { give_back(); }
    void keep() { held_ = false; }
    void give_back() {
      if (held_) throttle_.account_not_made(address_);
      held_ = false;
    }

   private:
    LoginThrottle& throttle_;
    std::string address_;
    bool held_ = true;
  };

  UserRecord authenticate(Transaction& tx, const Request& req) {
    constexpr std::string_view kScheme = "Bearer ";
    const std::string header = req.get_header_value("Authorization");
    if (header.empty()) throw ApiError(401, "未登录");
    const std::string_view token = std::string_view(header).substr(
        has_prefix(header, kScheme) ? kScheme.size() : header.size());
    if (!crypto::looks_like_session_token(token)) throw ApiError(401, "登录已失效，请重新登录");
    auto user = store::find_session_user(tx, crypto::token_digest(token), now_ms());
    if (!user) throw ApiError(401, "登录已失效，请重新登录");
    return std::move(*user);
  }

  // Another account's task answers exactly like a missing one.
  TaskRecord find_own_task(Transaction& tx, const UserRecord& user, const std::string& id) {
    auto task = is_valid_task_id(id) ? store::find_task(tx, user.id, id) : std::nullopt;
    if (!task) throw ApiError(404, "任务不存在");
    return std::move(*task);
  }

  // The newest days that hold tasks, up to a bound that keeps the prompt
  // small whatever the account holds.
  static std::vector<HistoryDay> recent_history(Transaction& tx, std::int64_t user_id) {
    constexpr std::size_t kDays = 14;
    constexpr std::size_t kMaxTasks = 300;
    const auto days = store::calendar(tx, user_id);
    std::vector<HistoryDay> history;
    std::size_t tasks = 0;
    for (auto day = days.rbegin(); day != days.rend() && history.size() < kDays; ++day) {
      HistoryDay entry{day->day, store::tasks_of_day(tx, user_id, day->day)};
      if (tasks + entry.tasks.size() > kMaxTasks) entry.tasks.resize(kMaxTasks - tasks);
      tasks += entry.tasks.size();
      if (!entry.tasks.empty()) history.push_back(std::move(entry));
      if (tasks >= kMaxTasks) break;
    }
    return history;
  }

  Database& database_;
  std::optional<ChatEndpoint> chat_;
  std::string decoy_hash_;
  LoginThrottle throttle_;
  KnownDevices devices_;
};

// What a call does. A read changes nothing and may be asked again at no
// cost; a write's answer is always given, since it cannot: an account or
// a session made, a device token replaced, a chat paid for upstream. The
// writes to what a session's account holds are applied in the order they
// arrived.
enum class Effect { reads, writes, writes_account };

// Every call, each with the lane of workers it is served by. A path either
// equals `path` or, for a call with a parameter, is `path` followed by one
// non-empty segment.
struct Route {
  std::string_view method;
  std::string_view path;
  bool has_parameter;
  std::size_t lane;
  Effect effect;
  Reply (Api::*call)(const Request&);
};

constexpr Route kRoutes[] = {
    {"POST", "/api/auth/register", false, kAccountLane, Effect::writes, &Api::register_user},
    {"POST", "/api/auth/login", false, kAccountLane, Effect::writes, &Api::login},
    {"GET", "/api/auth/me", false, kGeneralLane, Effect::reads, &Api::me},
    {"PUT", "/api/auth/settings", false, kGeneralLane, Effect::writes_account,
     &Api::update_settings},
    {"PUT", "/api/auth/ai-model", false, kGeneralLane, Effect::writes_account,
     &Api::update_ai_model},
    {"GET", "/api/tasks/date/", true, kGeneralLane, Effect::reads, &Api::tasks_by_date},
    {"GET", "/api/tasks/calendar", false, kGeneralLane, Effect::reads, &Api::calendar},
    {"POST", "/api/tasks", false, kGeneralLane, Effect::writes_account, &Api::create_task},
    {"PUT", "/api/tasks/", true, kGeneralLane, Effect::writes_account, &Api::update_task},
    {"DELETE", "/api/tasks/", true, kGeneralLane, Effect::writes_account, &Api::delete_task},
    {"POST", "/api/ai/chat", false, kChatLane, Effect::writes, &Api::chat},
};

// The route of a request and its path's parameter, if any.
const Route* find_route(const Request& req, std::string* parameter = nullptr) {
  for (const Route& route : kRoutes) {
    // A HEAD is answered as its GET, without the body.
    if (req.method != route.method && !(req.method == "HEAD" && route.method == "GET")) continue;
    if (!route.has_parameter) {
      if (req.path == route.path) return &route;
      continue;
    }
    if (!has_prefix(req.path, route.path)) continue;
    const std::string_view rest = std::string_view(req.path).substr(route.path.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    if (parameter) *parameter = rest;
    return &route;
  }
  return nullptr;
}

}  // namespace

struct Routes::Calls {
  Calls(Database& database, std::optional<ChatEndpoint> chat) : api(database, std::move(chat)) {}
  Api api;
};

Routes::Routes(Database& database, std::optional<ChatEndpoint> chat)
    : calls_(std::make_unique<Calls>(database, std::move(chat))) {}

Routes::~Routes() = default;

Response Routes::serve(Request& req) const {
  Response res;
  add_cors_headers(req.get_header_value("Origin"), res);
  try {
    if (req.method == "OPTIONS") {
      answer_preflight(req.get_header_value("Origin"), res);
      return res;
    }
    if (carries_body(req) && !is_json_media_type(req.get_header_value("Content-Type"))) {
      send_error(res, 415, message_for_status(415));
      return res;
    }
    std::string parameter;
    const Route* route = find_route(req, &parameter);
    if (!route) {
      send_error(res, 404, message_for_status(404));
      return res;
    }
    req.matches = {req.path};
    if (route->has_parameter) req.matches.push_back(std::move(parameter));
    respond(req, res, [&](const Request& r) { return (calls_->api.*(route->call))(r); });
  } catch (...) {
    log::error("unhandled exception (" + req.method + " " + req.path + ")");
    send_error(res, 500, message_for_status(500));
  }
  return res;
}

std::size_t lane_for(const Request& request) {
  const Route* route = find_route(request);
  return route ? route->lane : kGeneralLane;
}

std::size_t Routes::lane_for(const Request& request) const {
  const Route* route = find_route(request);
  if (route && route->call == &Api::login && calls_->api.shows_known_device(request)) {
    return kDeviceLoginLane;
  }
  return route ? route->lane : kGeneralLane;
}

std::string order_key_for(const Request& request) {
  const Route* route = find_route(request);
  // The session stands for its account: one page's writes carry one token.
  return route && route->effect == Effect::writes_account
             ? request.get_header_value("Authorization")
             : std::string();
}

bool is_write(const Request& request) {
  const Route* route = find_route(request);
  return route && route->effect != Effect::reads;
}

Response early_answer(std::string_view method, int status, std::string_view message,
                      std::string_view origin) {
  Response answer;
  if (status == 503 && method == "OPTIONS" && is_allowed_origin(origin)) {
    answer_preflight(origin, answer);
    add_cors_headers(origin, answer);
    return answer;
  }
  send_error(answer, status, message.empty() ? message_for_status(status) : message);
  add_cors_headers(origin, answer);
  if (status == 503) answer.set_header("Retry-After", "5");
  return answer;
}

ServeOptions Routes::serve_options() const {
  ServeOptions options;
  options.framing.max_body_bytes = kMaxBodyBytes;
  options.lanes.assign(4, Lane{});
  options.lanes[kGeneralLane] = Lane{kGeneralWorkers, SIZE_MAX, 503, ""};
  // Hashing a password takes 64 MiB and tens of milliseconds: two at a
  // time, and a short queue behind them.
  options.lanes[kAccountLane] = Lane{2, 32, 503, "登录服务繁忙，请稍后再试"};
  // Log-ins that show a device token the service handed out: only clients
  // that logged in before can reach this lane, so a flood from clients
  // that did not cannot fill it.
  options.lanes[kDeviceLoginLane] = Lane{1, 32, 503, "登录服务繁忙，请稍后再试"};
  // Each chat waits on the outside service for up to a minute.
  options.lanes[kChatLane] = Lane{kChatsAtOnce, 0, 503, "知识库对话繁忙，请稍后再试"};
  options.lane_for = [this](const Request& request) { return lane_for(request); };
  options.order_key_for = order_key_for;
  options.is_write = is_write;
  options.early_answer = early_answer;
  options.log = log_access;
  return options;
}

bool is_allowed_origin(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (origin == host) return true;
    if (has_prefix(origin, host) && origin.size() > host.size() + 1 && origin[host.size()] == ':' &&
        http::parse_port(origin.substr(host.size() + 1))) {
      return true;
    }
  }
  // The desktop page's scheme; an app:// origin can only come from our own
  // program's web view.
  constexpr std::string_view kAppScheme = "app://";
  return has_prefix(origin, kAppScheme) && origin.size() > kAppScheme.size() &&
         origin.find_first_of("/ \t\r\n", kAppScheme.size()) == std::string_view::npos;
}

}  // namespace task_service
