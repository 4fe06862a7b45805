/*
 * Builds the endpoint names and hand-encoded CDR messages of the action protocol. It derives five
 * names from a base name and makes goal identifiers from the clock and a process-wide counter. It
 * also encodes and decodes goal status lists and cancel requests and responses. Every encoder
 * writes a goal as 16 identifier bytes, signed seconds and unsigned nanoseconds through
 * write_goal_info, and the decoders stop at the first failed read.
 */
#include "action/protocol.hpp"

#include <atomic>

#include "ros/time.hpp"

namespace vlm::action {

namespace {

// Trailing slashes are dropped so "/fibonacci/" and "/fibonacci" give the same names; a name of
// only slashes becomes empty and every name then starts with "/_action".
std::string_view strip_trailing_slashes(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

void write_goal_info(cdr::Writer& w, const GoalInfoMsg& info) {
  w.write_bytes(info.goal_id.bytes.data(), info.goal_id.bytes.size());
  w.write_i32(info.sec);
  w.write_u32(info.nanosec);
}

cdr::Result<GoalInfoMsg> read_goal_info(cdr::Reader& r) {
  GoalInfoMsg info;
  if (auto ok = r.read_array(info.goal_id.bytes.data(), 16, 1); !ok) return std::unexpected(ok.error());
  auto sec = r.read_i32();
  if (!sec) return std::unexpected(sec.error());
  auto nsec = r.read_u32();
  if (!nsec) return std::unexpected(nsec.error());
  info.sec = *sec;
  info.nanosec = *nsec;
  return info;
}

// Element count of a list; fails when it exceeds the bytes left (each element takes at least one).
cdr::Result<uint32_t> read_count(cdr::Reader& r) {
  auto n = r.read_u32();
  if (!n) return n;
  // Checking the count against the remaining bytes before reserve means a corrupt count of a
  // million with forty bytes left fails instead of reserving a million entries.
  if (*n > r.remaining()) return std::unexpected(cdr::CdrError::end_of_buffer);
  return n;
}

}  // namespace

ActionNames ActionNames::make(std::string_view action_name) {
  std::string base(strip_trailing_slashes(action_name));
  return {
      base + "/_action/send_goal",
      base + "/_action/get_result",
      base + "/_action/cancel_goal",
      base + "/_action/feedback",
      base + "/_action/status",
  };
}

int64_t now_ns() { return ros::Time::now_system().nanoseconds; }

GoalId GoalId::generate() {
  // The counter is shared by all calls in the process and gives 1 to the first identifier.
  static std::atomic<uint64_t> counter{0};
  uint64_t time = static_cast<uint64_t>(now_ns());
  uint64_t seq = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  GoalId id;
  // Bytes 0 to 7 hold the nanosecond time and bytes 8 to 15 the sequence, both least significant
  // byte first; the first call puts 1 in byte 8 and zeros in bytes 9 to 15.
  for (size_t i = 0; i < 8; ++i) {
    id.bytes[i] = static_cast<uint8_t>(time >> (8 * i));
    id.bytes[8 + i] = static_cast<uint8_t>(seq >> (8 * i));
  }
  return id;
}

GoalInfoMsg GoalInfoMsg::make(const GoalId& id, int64_t stamp_ns) {
  auto [sec, nanosec] = ros::Time{stamp_ns}.to_msg();
  return {id, sec, nanosec};
}

GoalStatusMsg GoalStatusMsg::make(const GoalId& id, int64_t stamp_ns, int8_t status) {
  return {GoalInfoMsg::make(id, stamp_ns), status};
}

std::vector<uint8_t> GoalStatusArrayMsg::to_cdr(bool big_endian) const {
  // The size estimate is 8 bytes for the header and count, then 28 per entry: 24 of goal info, one
  // status byte and room for alignment padding.
  cdr::Writer w(!big_endian, false, 8 + status_list.size() * 28);
  w.write_u32(static_cast<uint32_t>(status_list.size()));
  for (const auto& s : status_list) {
    write_goal_info(w, s.goal_info);
    w.write_i8(s.status);
  }
  return w.take();
}

cdr::Result<GoalStatusArrayMsg> GoalStatusArrayMsg::from_cdr(std::span<const uint8_t> bytes) {
  auto r = cdr::Reader::open(bytes);
  if (!r) return std::unexpected(r.error());
  auto n = read_count(*r);
  if (!n) return std::unexpected(n.error());
  GoalStatusArrayMsg out;
  out.status_list.reserve(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    auto info = read_goal_info(*r);
    if (!info) return std::unexpected(info.error());
    auto status = r->read_i8();
    if (!status) return std::unexpected(status.error());
    out.status_list.push_back({*info, *status});
  }
  return out;
}

std::vector<uint8_t> CancelGoalRequest::to_cdr(bool big_endian) const {
  cdr::Writer w(!big_endian, false, 28);
  write_goal_info(w, goal_info);
  return w.take();
}

cdr::Result<CancelGoalRequest> CancelGoalRequest::from_cdr(std::span<const uint8_t> bytes) {
  auto r = cdr::Reader::open(bytes);
  if (!r) return std::unexpected(r.error());
  auto info = read_goal_info(*r);
  if (!info) return std::unexpected(info.error());
  return CancelGoalRequest{*info};
}

std::vector<uint8_t> CancelGoalResponse::to_cdr(bool big_endian) const {
  cdr::Writer w(!big_endian, false, 12 + goals_canceling.size() * 24);
  w.write_i8(return_code);
  w.write_u32(static_cast<uint32_t>(goals_canceling.size()));  // aligns: three zero bytes first
  for (const auto& g : goals_canceling) write_goal_info(w, g);
  return w.take();
}

cdr::Result<CancelGoalResponse> CancelGoalResponse::from_cdr(std::span<const uint8_t> bytes) {
  // Twelve bytes is the smallest full response: four header bytes, the code byte, three padding
  // bytes and the count; shorter input fails before any read.
  if (bytes.size() < 12) return std::unexpected(cdr::CdrError::end_of_buffer);
  auto r = cdr::Reader::open(bytes);
  if (!r) return std::unexpected(r.error());
  auto code = r->read_i8();
  if (!code) return std::unexpected(code.error());
  auto n = read_count(*r);
  if (!n) return std::unexpected(n.error());
  CancelGoalResponse out;
  out.return_code = *code;
  out.goals_canceling.reserve(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    auto info = read_goal_info(*r);
    if (!info) return std::unexpected(info.error());
    out.goals_canceling.push_back(*info);
  }
  return out;
}

std::vector<uint8_t> send_goal_request(const GoalId& id, std::span<const uint8_t> goal_cdr) {
  // The first four bytes of the goal encoding, or all of it if shorter, stay in front as the
  // header; the 16 identifier bytes follow and then the rest, so a 12-byte goal gives a 28-byte
  // request.
  size_t head = goal_cdr.size() < 4 ? goal_cdr.size() : 4;
  std::vector<uint8_t> out;
  out.reserve(goal_cdr.size() + 16);
  out.insert(out.end(), goal_cdr.begin(), goal_cdr.begin() + head);
  out.insert(out.end(), id.bytes.begin(), id.bytes.end());
  out.insert(out.end(), goal_cdr.begin() + head, goal_cdr.end());
  return out;
}

std::vector<uint8_t> get_result_request(const GoalId& id) {
  // A fixed four-byte header followed only by the 16 identifier bytes, 20 bytes in all.
  std::vector<uint8_t> out{0, 1, 0, 0};
  out.insert(out.end(), id.bytes.begin(), id.bytes.end());
  return out;
}

}  // namespace vlm::action
