// Moving goal, result and feedback payloads between the action envelopes (SendGoal_Request,
// GetResult_Response, FeedbackMessage) and the caller's own messages.
//
// An envelope nests the payload message in place, so a decoded envelope's payload field has
// exactly the layout of the payload type taken from the same action. Taking a payload out moves
// its bytes (and with them the ownership of its buffers) into the caller's message and zeroes the
// field, so releasing the envelope frees nothing the caller now owns. Putting a payload in is a
// deep copy (encode the caller's message, decode into the field): the caller keeps its message.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "types/dynamic.hpp"
#include "types/loaders.hpp"

namespace vlm::action {

// The goal, result and feedback types of an action with their DDS type names: what the caller's
// messages are checked against and moved into. Shared by both sides of an action.
class PayloadTypes {
 public:
  const DynamicType& goal_type() const { return goal_; }
  const DynamicType& result_type() const { return result_; }
  const DynamicType& feedback_type() const { return feedback_; }
  const std::string& goal_name() const { return goal_name_; }
  const std::string& result_name() const { return result_name_; }
  const std::string& feedback_name() const { return feedback_name_; }

 protected:
  void set_payload_types(const workspace::ActionTypes& types) {
    goal_ = types.goal();
    result_ = types.result();
    feedback_ = types.feedback();
    goal_name_ = dds_type_name(goal_);
    result_name_ = dds_type_name(result_);
    feedback_name_ = dds_type_name(feedback_);
  }

  DynamicType goal_, result_, feedback_;
  std::string goal_name_, result_name_, feedback_name_;
};

// A zero-filled block of one message of a type; finalised and released on destruction.
class Instance {
 public:
  static DynResult<Instance> zeroed(const DynamicType& type);
  // A zeroed instance with the bytes decoded into it; fails (releasing what was decoded) like decode.
  static DynResult<Instance> decoded(const DynamicType& type, std::span<const uint8_t> bytes);

  Instance(Instance&& o) noexcept : type_(o.type_), mem_(std::exchange(o.mem_, nullptr)) {}
  Instance& operator=(Instance&&) = delete;
  Instance(const Instance&) = delete;
  ~Instance();

  void* get() const { return mem_; }
  uint8_t* at(size_t offset) const { return static_cast<uint8_t*>(mem_) + offset; }
  // Gives the block up without finalising it (the bytes belong to someone else now).
  void* release() { return std::exchange(mem_, nullptr); }

 private:
  Instance(const DynamicType* type, void* mem) : type_(type), mem_(mem) {}
  const DynamicType* type_;
  void* mem_;
};

// True when a message of `dest` can take the bytes of a field of type `nested` as they are: same
// root and the same definitions for every message both know.
bool same_layout(const DynamicType& nested, const DynamicType& dest);

// Moves the field at `field` (a message of `nested`, inside a decoded envelope) into `dest`, a
// message of `dest_type` whose DDS type name the caller has already checked. `dest` is finalised
// and refilled only on success; the field is left zeroed. When the two types disagree on the
// layout, the field is copied through CDR instead of moved (the field then stays as it was).
DynResult<void> unwrap_nested(const DynamicType& nested, void* field, const DynamicType& dest_type, void* dest);

// Errors of inject_nested, kept apart because they read differently at the C boundary.
struct InjectError {
  bool encode = false;  // true: the source message could not be encoded; false: the copy could not be decoded
  DynError error;
};

// Deep-copies `src` (a message of `src_type`) into `field`, zero-filled memory of a field whose
// layout is that of `nested`. On failure the field holds what was decoded and must still be
// finalised (the enclosing instance does that).
std::expected<void, InjectError> inject_nested(const DynamicType& src_type, const void* src, const DynamicType& nested,
                                               void* field);

}  // namespace vlm::action
