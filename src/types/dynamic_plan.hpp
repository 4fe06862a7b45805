// Flattened per-message operation lists used by the codec and by finalisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "types/model.hpp"

namespace vlm {
struct RosSeq;
}

namespace vlm::detail {

enum class OpCode : uint8_t {
  block,    // count bytes of mixed primitives, copied as they are (same byte order only)
  prim,     // count primitives of prim_size bytes
  boolean,  // count bools (normalised to 0/1)
  text,     // count text records
  msg,      // count nested messages of plan `msg` at a stride of elem_size
  seq,      // one sequence record of `elem` elements
};

enum class ElemCode : uint8_t { prim, boolean, text, msg };

struct Op {
  OpCode code = OpCode::prim;
  ElemCode elem = ElemCode::prim;  // seq only
  uint8_t prim_size = 1;           // prim, boolean, seq of prim; block: size of its first primitive
  uint8_t tail_size = 1;           // block: size of its last primitive (merging rule)
  uint32_t msg = 0;                // msg, seq of msg
  size_t offset = 0;
  size_t count = 1;                // elements (block: bytes)
  size_t elem_size = 0;            // msg, seq
  size_t elem_align = 1;           // seq: the empty-sequence data word
  size_t min_wire = 0;             // seq: fewest CDR bytes one element takes
};

// Upper bound used for saturating wire-size sums.
inline constexpr size_t kWireCap = size_t{1} << 48;

struct Plan {
  std::vector<Op> native;  // primitive runs merged into blocks (byte order of the machine)
  std::vector<Op> exact;   // one op per field element run (byte swapping allowed)
  std::vector<Op> owned;   // ops that may own buffers: text, seq, msg arrays with owned parts
  size_t min_wire = 0;     // fewest CDR bytes one message takes
  size_t size = 0;
  size_t align = 1;
};

struct Compiled {
  std::vector<Plan> plans;            // program order
  std::map<MsgId, uint32_t> index;    // identity -> plan
  uint32_t root = 0;
};

// Release of owned buffers (texts {null, 0, 0} and sequences empty afterwards): n elements at base,
// one sequence record, or every owned part of a message.
void fini_elements(const std::vector<Plan>& plans, ElemCode elem, uint32_t msg, size_t elem_size, uint8_t* base,
                   size_t n);
void fini_seq(const std::vector<Plan>& plans, const Op& op, RosSeq* rec);
void fini_plan(const std::vector<Plan>& plans, const Plan& plan, uint8_t* mem);

// Decoding stops with too_deep beyond this many nested messages.
inline constexpr size_t kMaxDepth = 1000;

}  // namespace vlm::detail
