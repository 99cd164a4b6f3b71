// The service's records and the queries on them. Every function works inside
// a caller's transaction and scopes task queries to one user, so no call can
// reach another account's tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"

namespace task_service {

struct UserRecord {
  std::int64_t id = 0;
  std::string username;
  std::string password_hash;
  std::string ai_model;
  std::optional<double> opacity;  // never set until the first settings call
};

struct TaskRecord {
  std::string id;
  std::string content;
  bool completed = false;
  double x = 0;
  double y = 0;
  std::optional<std::int64_t> priority;
  std::optional<std::vector<std::string>> steps;
  std::optional<std::string> analysis;
  std::int64_t created_at_ms = 0;
  std::string day;
};

struct CalendarDay {
  std::string day;
  std::int64_t count = 0;
};

namespace store {

std::optional<UserRecord> find_user_by_name(Transaction& tx, const std::string& username);
std::int64_t insert_user(Transaction& tx, const std::string& username,
                         const std::string& password_hash, const std::string& ai_model,
                         std::int64_t now);
void set_opacity(Transaction& tx, std::int64_t user_id, double opacity);
void set_ai_model(Transaction& tx, std::int64_t user_id, const std::string& ai_model);

void insert_session(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                    std::int64_t now, std::int64_t expires_at);
std::optional<UserRecord> find_session_user(Transaction& tx, const std::string& token_digest,
                                            std::int64_t now);
void delete_expired_sessions(Transaction& tx, std::int64_t now);

// Device tokens, by digest: each names the account that handed it out.
struct DeviceRecord {
  std::string token_digest;
  std::int64_t expires_at = 0;
};
std::vector<DeviceRecord> live_devices(Transaction& tx, std::int64_t now);
void insert_device(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                   std::int64_t now, std::int64_t expires_at);
bool is_device_of(Transaction& tx, const std::string& token_digest, std::int64_t user_id,
                  std::int64_t now);
void delete_device(Transaction& tx, const std::string& token_digest);
// Drops the expired ones of every account and all but the newest `keep` of
// this one; returns the digests it dropped.
std::vector<std::string> prune_devices(Transaction& tx, std::int64_t user_id, std::int64_t keep,
                                       std::int64_t now);

bool task_exists(Transaction& tx, std::int64_t user_id, const std::string& task_id);
void insert_task(Transaction& tx, std::int64_t user_id, const TaskRecord& task);
std::optional<TaskRecord> find_task(Transaction& tx, std::int64_t user_id,
                                    const std::string& task_id);
void save_task(Transaction& tx, std::int64_t user_id, const TaskRecord& task);
bool delete_task(Transaction& tx, std::int64_t user_id, const std::string& task_id);
std::vector<TaskRecord> tasks_of_day(Transaction& tx, std::int64_t user_id, const std::string& day);
std::vector<CalendarDay> calendar(Transaction& tx, std::int64_t user_id);

}  // namespace store
}  // namespace task_service
