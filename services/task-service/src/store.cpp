/*
 * Runs the SQL for accounts, sessions, device tokens and tasks inside a caller's Transaction,
 * binding each caller value by name. Rows become UserRecord and TaskRecord through read_user and
 * read_task, which read by column position, so those readers and kUserColumns and kTaskColumns
 * must change together. Sessions and devices share one insert path that differs only in table
 * name. Every task query filters on user_id as well as the task id, so the same id under another
 * account is neither found nor touched. Lookups return std::nullopt or false when no row matches,
 * and stored steps that are not a list of texts raise DatabaseError.
 */
#include "store.hpp"

#include <nlohmann/json.hpp>

namespace task_service::store {
namespace {

// The order here is the index order read_user reads (id 0 through opacity 4); the u. prefix lets
// one list serve both the plain users query and the join from sessions.
constexpr const char* kUserColumns = "u.id, u.username, u.password_hash, u.ai_model, u.opacity";

UserRecord read_user(const Statement& st) {
  UserRecord user;
  user.id = st.int_at(0);
  user.username = st.text_at(1);
  user.password_hash = st.text_at(2);
  user.ai_model = st.text_at(3);
  // Opacity is NULL until it is first set, and stays std::nullopt rather than reading as 0.
  if (!st.is_null(4)) user.opacity = st.double_at(4);
  return user;
}

// Positions 0 to 9 are the indices read_task reads; a new column has to be appended here and read
// at its index there.
constexpr const char* kTaskColumns =
    "id, content, completed, x, y, priority, steps, analysis, created_at, day";

// Steps are kept as a JSON array text; they were checked to be a list of
// texts before they were stored.
std::optional<std::vector<std::string>> read_steps(const Statement& st, int column) {
  // A NULL column stays absent, which is not the same as the text [] that reads back as an empty
  // list.
  if (st.is_null(column)) return std::nullopt;
  // With exceptions off, bad text parses to a discarded value, which is not an array, so malformed
  // text also ends in the DatabaseError below instead of a parse exception.
  const auto parsed = nlohmann::json::parse(st.text_at(column), nullptr, false);
  if (!parsed.is_array()) throw DatabaseError("stored steps are not a JSON list");
  std::vector<std::string> steps;
  for (const auto& step : parsed) {
    if (!step.is_string()) throw DatabaseError("stored steps hold a value that is not text");
    steps.push_back(step.get<std::string>());
  }
  return steps;
}

// The inverse of read_steps: absent steps stay absent rather than being stored as [], and
// {"a","b"} is stored as the text ["a","b"].
std::optional<std::string> steps_text(const std::optional<std::vector<std::string>>& steps) {
  if (!steps) return std::nullopt;
  return nlohmann::json(*steps).dump();
}

TaskRecord read_task(const Statement& st) {
  TaskRecord task;
  task.id = st.text_at(0);
  task.content = st.text_at(1);
  // Stored as an integer; any nonzero value reads as true.
  task.completed = st.int_at(2) != 0;
  task.x = st.double_at(3);
  task.y = st.double_at(4);
  if (!st.is_null(5)) task.priority = st.int_at(5);
  task.steps = read_steps(st, 6);
  if (!st.is_null(7)) task.analysis = st.text_at(7);
  task.created_at_ms = st.int_at(8);
  task.day = st.text_at(9);
  return task;
}

// Sessions and devices are both a token's digest, its account and its
// lifetime; `table` is one of the two names, never a caller's text.
void insert_token(Transaction& tx, std::string_view table, const std::string& token_digest,
                  std::int64_t user_id, std::int64_t now, std::int64_t expires_at) {
  // A table name cannot be a bound parameter, so it is joined into the text, which is why `table`
  // is limited to the two literal names passed below.
  auto st = tx.prepare("INSERT INTO " + std::string(table) +
                       " (token_digest, user_id, created_at, expires_at)"
                       " VALUES (:token_digest, :user_id, :created_at, :expires_at)");
  st.bind("token_digest", token_digest)
      .bind("user_id", user_id)
      .bind("created_at", now)
      .bind("expires_at", expires_at);
  st.run();
}

}  // namespace

std::optional<UserRecord> find_user_by_name(Transaction& tx, const std::string& username) {
  auto st = tx.prepare(std::string("SELECT ") + kUserColumns +
                       " FROM users u WHERE u.username = :username");
  st.bind("username", username);
  // No row means no account with that exact name.
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

std::int64_t insert_user(Transaction& tx, const std::string& username,
                         const std::string& password_hash, const std::string& ai_model,
                         std::int64_t now) {
  auto st = tx.prepare(
      "INSERT INTO users (username, password_hash, ai_model, created_at)"
      " VALUES (:username, :password_hash, :ai_model, :created_at)");
  st.bind("username", username)
      .bind("password_hash", password_hash)
      .bind("ai_model", ai_model)
      .bind("created_at", now);
  st.run();
  return tx.last_insert_rowid();
}

void set_opacity(Transaction& tx, std::int64_t user_id, double opacity) {
  // An unknown id updates no row and is not reported.
  auto st = tx.prepare("UPDATE users SET opacity = :opacity WHERE id = :user_id");
  st.bind("opacity", opacity).bind("user_id", user_id);
  st.run();
}

void set_ai_model(Transaction& tx, std::int64_t user_id, const std::string& ai_model) {
  auto st = tx.prepare("UPDATE users SET ai_model = :ai_model WHERE id = :user_id");
  st.bind("ai_model", ai_model).bind("user_id", user_id);
  st.run();
}

void insert_session(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                    std::int64_t now, std::int64_t expires_at) {
  insert_token(tx, "sessions", token_digest, user_id, now, expires_at);
}

std::optional<UserRecord> find_session_user(Transaction& tx, const std::string& token_digest,
                                            std::int64_t now) {
  // Only sessions with expires_at strictly after now count, so one expiring exactly at now is
  // already gone, matching the <= in delete_expired_sessions.
  auto st = tx.prepare(std::string("SELECT ") + kUserColumns +
                       " FROM sessions s JOIN users u ON u.id = s.user_id"
                       " WHERE s.token_digest = :token_digest AND s.expires_at > :now");
  st.bind("token_digest", token_digest).bind("now", now);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

void delete_expired_sessions(Transaction& tx, std::int64_t now) {
  auto st = tx.prepare("DELETE FROM sessions WHERE expires_at <= :now");
  st.bind("now", now);
  st.run();
}

void insert_device(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                   std::int64_t now, std::int64_t expires_at) {
  insert_token(tx, "devices", token_digest, user_id, now, expires_at);
}

bool is_device_of(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                  std::int64_t now) {
  auto st = tx.prepare(
      "SELECT 1 FROM devices"
      " WHERE token_digest = :token_digest AND user_id = :user_id AND expires_at > :now");
  st.bind("token_digest", token_digest).bind("user_id", user_id).bind("now", now);
  // True only for a live token of this account; a live token handed out by another account gives
  // false.
  return st.step();
}

void delete_device(Transaction& tx, const std::string& token_digest) {
  auto st = tx.prepare("DELETE FROM devices WHERE token_digest = :token_digest");
  st.bind("token_digest", token_digest);
  st.run();
}

std::vector<DeviceRecord> live_devices(Transaction& tx, std::int64_t now) {
  // Every account's live devices, with no user filter.
  auto st = tx.prepare("SELECT token_digest, expires_at FROM devices WHERE expires_at > :now");
  st.bind("now", now);
  std::vector<DeviceRecord> devices;
  while (st.step()) devices.push_back({st.text_at(0), st.int_at(1)});
  return devices;
}

std::vector<std::string> prune_devices(Transaction& tx, std::int64_t user_id, std::int64_t keep,
                                       std::int64_t now) {
  // Matches two groups: expired devices of any account, and this account's devices outside its
  // `keep` newest, where rowid orders devices created at the same moment. With keep 2 and live
  // devices created at 10, 20 and 20, the two at 20 stay and the one at 10 is dropped.
  constexpr const char* kDropped =
      " FROM devices WHERE expires_at <= :now OR (user_id = :user_id AND token_digest NOT IN"
      " (SELECT token_digest FROM devices WHERE user_id = :user_id"
      " ORDER BY created_at DESC, rowid DESC LIMIT :keep))";
  // Reading the digests with the same condition before deleting, in the same transaction, is how
  // the function can return what it removed.
  auto dropped = tx.prepare(std::string("SELECT token_digest") + kDropped);
  dropped.bind("now", now).bind("user_id", user_id).bind("keep", keep);
  std::vector<std::string> digests;
  while (dropped.step()) digests.push_back(dropped.text_at(0));
  auto drop = tx.prepare(std::string("DELETE") + kDropped);
  drop.bind("now", now).bind("user_id", user_id).bind("keep", keep);
  drop.run();
  return digests;
}

// Scoped to the user: an id that only another account holds gives false.
bool task_exists(Transaction& tx, std::int64_t user_id, const std::string& task_id) {
  auto st = tx.prepare("SELECT 1 FROM tasks WHERE user_id = :user_id AND id = :id");
  st.bind("user_id", user_id).bind("id", task_id);
  return st.step();
}

void insert_task(Transaction& tx, std::int64_t user_id, const TaskRecord& task) {
  auto st = tx.prepare(
      "INSERT INTO tasks (user_id, id, content, completed, x, y, priority, steps, analysis,"
      " created_at, day) VALUES (:user_id, :id, :content, :completed, :x, :y, :priority, :steps,"
      " :analysis, :created_at, :day)");
  // completed is bound as 0 or 1, the form read_task turns back into a bool.
  st.bind("user_id", user_id)
      .bind("id", task.id)
      .bind("content", task.content)
      .bind("completed", std::int64_t{task.completed})
      .bind("x", task.x)
      .bind("y", task.y)
      .bind("priority", task.priority)
      .bind("steps", steps_text(task.steps))
      .bind("analysis", task.analysis)
      .bind("created_at", task.created_at_ms)
      .bind("day", task.day);
  st.run();
}

std::optional<TaskRecord> find_task(Transaction& tx, std::int64_t user_id,
                                    const std::string& task_id) {
  auto st = tx.prepare(std::string("SELECT ") + kTaskColumns +
                       " FROM tasks WHERE user_id = :user_id AND id = :id");
  st.bind("user_id", user_id).bind("id", task_id);
  if (!st.step()) return std::nullopt;
  return read_task(st);
}

// Writes every editable field and never created_at or day; callers load the row, apply changes to
// it and save it whole. A missing row is not reported.
void save_task(Transaction& tx, std::int64_t user_id, const TaskRecord& task) {
  auto st = tx.prepare(
      "UPDATE tasks SET content = :content, completed = :completed, x = :x, y = :y,"
      " priority = :priority, steps = :steps, analysis = :analysis"
      " WHERE user_id = :user_id AND id = :id");
  st.bind("content", task.content)
      .bind("completed", std::int64_t{task.completed})
      .bind("x", task.x)
      .bind("y", task.y)
      .bind("priority", task.priority)
      .bind("steps", steps_text(task.steps))
      .bind("analysis", task.analysis)
      .bind("user_id", user_id)
      .bind("id", task.id);
  st.run();
}

bool delete_task(Transaction& tx, std::int64_t user_id, const std::string& task_id) {
  auto st = tx.prepare("DELETE FROM tasks WHERE user_id = :user_id AND id = :id");
  st.bind("user_id", user_id).bind("id", task_id);
  st.run();
  // changes() counts the rows the delete removed, so false means this user had no task with that
  // id.
  return tx.changes() > 0;
}

std::vector<TaskRecord> tasks_of_day(Transaction& tx, std::int64_t user_id,
                                     const std::string& day) {
  // Ordered by seq, a column that is not among those read into the record.
  auto st = tx.prepare(std::string("SELECT ") + kTaskColumns +
                       " FROM tasks WHERE user_id = :user_id AND day = :day ORDER BY seq");
  st.bind("user_id", user_id).bind("day", day);
  std::vector<TaskRecord> tasks;
  while (st.step()) tasks.push_back(read_task(st));
  return tasks;
}

std::vector<CalendarDay> calendar(Transaction& tx, std::int64_t user_id) {
  auto st = tx.prepare(
      "SELECT day, COUNT(*) FROM tasks WHERE user_id = :user_id GROUP BY day ORDER BY day");
  st.bind("user_id", user_id);
  std::vector<CalendarDay> days;
  while (st.step()) days.push_back({st.text_at(0), st.int_at(1)});
  return days;
}

}  // namespace task_service::store
