// libFuzzer target: what the two ends of an action read from the network. The first input byte
// picks the envelope (goal request and cancel request on the server; result response, feedback,
// cancel response and status array on the client), its next bit whether the caller's payload type
// has the envelope's layout or only the same name (copied through CDR then); the rest is complete
// CDR. Payloads taken out must encode and decode back to the same bytes, the bookkeeping messages
// must encode back to what they decoded, and every buffer must end with exactly one owner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "action/payload.hpp"
#include "action/protocol.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace {

using namespace vlm;
using namespace vlm::action;

void check(bool ok) {
  if (!ok) std::abort();
}

// The eight action messages (Goal, Result, Feedback, SendGoal_Request, SendGoal_Response,
// GetResult_Request, GetResult_Response, FeedbackMessage) of a definition.
std::vector<DynamicType> action_types(const char* text) {
  auto spec = parser::parse_action(text);
  if (!spec) std::abort();
  auto pairs = resolve::action_messages("fz", "Fib", *spec);
  if (!pairs) std::abort();
  auto program = resolve::resolve(*pairs);
  if (!program) std::abort();
  std::vector<DynamicType> out;
  for (auto suffix : resolve::kActionSuffixes) {
    auto t = DynamicType::from_program(*program, MsgId{"fz", "Fib" + std::string(suffix)});
    if (!t) std::abort();
    out.push_back(std::move(*t));
  }
  return out;
}

const std::vector<DynamicType>& wire() {
  static const auto t = action_types("int32 order\nstring label\n---\nint32[] sequence\nstring note\n---\nint32[] sequence\n");
  return t;
}

// The same names with bounds: the same bytes on the wire, another layout in memory.
const std::vector<DynamicType>& bounded() {
  static const auto t =
      action_types("int32 order\nstring<=8 label\n---\nint32[<=16] sequence\nstring note\n---\nint32[<=4] sequence\n");
  return t;
}

// Decodes an envelope, takes the payload field out into a message of the caller's type and checks
// the copy; the envelope releases the rest.
void take_payload(size_t envelope, const char* id_field, const char* payload_field, size_t payload, bool same,
                  std::span<const uint8_t> bytes) {
  const DynamicType& env_type = wire()[envelope];
  auto env = Instance::decoded(env_type, bytes);
  if (!env) return;
  if (id_field) (void)GoalId::from(env->at(*env_type.field_offset(id_field)));
  const DynamicType& dest_type = (same ? wire() : bounded())[payload];
  auto dest = Instance::zeroed(dest_type);
  check(dest.has_value() && dest_type.init_default(dest->get()));
  uint8_t* field = env->at(*env_type.field_offset(payload_field));
  auto original = wire()[payload].encode(field);
  check(original.has_value());
  if (!unwrap_nested(wire()[payload], field, dest_type, dest->get())) {
    check(!same);  // only a copy into narrower bounds can fail
    return;
  }
  auto taken = dest_type.encode(dest->get());
  check(taken.has_value() && *taken == *original);
  auto again = Instance::decoded(dest_type, *taken);
  check(again.has_value());
  auto retaken = dest_type.encode(again->get());
  check(retaken.has_value() && *retaken == *taken);
}

template <class M>
void bookkeeping(std::span<const uint8_t> bytes) {
  auto m = M::from_cdr(bytes);
  if (!m) return;
  auto le = m->to_cdr();
  auto back = M::from_cdr(le);
  check(back.has_value() && back->to_cdr() == le);
  auto be = M::from_cdr(m->to_cdr(/*big_endian=*/true));
  check(be.has_value() && be->to_cdr() == le);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  const bool same = (data[0] & 0x80) == 0;
  switch (data[0] % 6) {
    case 0: take_payload(3, "goal_id", "goal", 0, same, bytes); break;         // SendGoal_Request -> Goal
    case 1: take_payload(6, nullptr, "result", 1, same, bytes); break;         // GetResult_Response -> Result
    case 2: take_payload(7, "goal_id", "feedback", 2, same, bytes); break;     // FeedbackMessage -> Feedback
    case 3: bookkeeping<CancelGoalRequest>(bytes); break;
    case 4: bookkeeping<CancelGoalResponse>(bytes); break;
    case 5: bookkeeping<GoalStatusArrayMsg>(bytes); break;
  }
  return 0;
}
