// Moving payloads out of decoded envelopes and deep-copying them in: every buffer ends with exactly
// one owner (run under AddressSanitizer to see leaks and double frees).
#include "action/payload.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "support/fib.hpp"
#include "types/loaders.hpp"

namespace vlm::action {
namespace {

struct Payload : ::testing::Test {
  // Loads the test action from a single search root. It is static so load_variant can reuse it for
  // temporary directories.
  static workspace::ActionTypes load(const char* root) {
    std::vector<std::filesystem::path> roots{root};
    auto t = workspace::load_action_ref(roots, fib::kReference);
    EXPECT_TRUE(t) << (t ? "" : t.error().text());
    return std::move(*t);
  }
  // Each test constructs its own fixture and therefore loads its own ActionTypes from the source
  // tree's interface directory.
  workspace::ActionTypes types = load(VLM_SOURCE_DIR "/interfaces");
  const DynamicType& result() { return types.result(); }
  const DynamicType& response() { return types.get_result_response(); }

  // A GetResult_Response with status 4 and a result of the given order, encoded.
  std::vector<uint8_t> encoded_response(int32_t order, const std::string& note) {
    // Builds the envelope in a zeroed instance and fills in defaults before any field is written.
    auto inst = Instance::zeroed(response());
    EXPECT_TRUE(response().init_default(inst->get()));
    *inst->at(*response().field_offset("status")) = 4;
    // res points at the first byte of the nested result field. The sequence and the note are
    // written at fib's fixed offsets inside it.
    uint8_t* res = inst->at(*response().field_offset("result"));
    auto seq = fib::sequence(order);
    EXPECT_TRUE(assign_prim_sequence(reinterpret_cast<RosSeq*>(res + fib::kResultSeq), 4, 4, seq.data(), seq.size()));
    EXPECT_TRUE(assign_string(reinterpret_cast<RosText*>(res + fib::kResultNote), note.data(), note.size()));
    return *response().encode(inst->get());
  }

  // Reads an int32 sequence at a byte offset into a message. A size of zero yields an empty vector
  // without touching data.
  static std::vector<int32_t> ints(const void* msg, size_t off) {
    auto* r = reinterpret_cast<const RosSeq*>(static_cast<const uint8_t*>(msg) + off);
    auto* p = static_cast<const int32_t*>(r->data);
    return r->size ? std::vector<int32_t>(p, p + r->size) : std::vector<int32_t>{};
  }
  // Reads a string field the same way; a null data pointer reads as an empty string.
  static std::string text(const void* msg, size_t off) {
    auto* r = reinterpret_cast<const RosText*>(static_cast<const uint8_t*>(msg) + off);
    return r->data ? std::string(r->data, r->size) : std::string();
  }
};

TEST_F(Payload, UnwrapMovesBuffersAndReplacesTheCallersContents) {
  auto bytes = encoded_response(10, "done");
  auto dest = Instance::zeroed(result());
  ASSERT_TRUE(result().init_default(dest->get()));
  // dest already holds a three-element sequence, so the test can see that unwrap replaces its
  // contents rather than appending.
  auto old = fib::sequence(3);
  assign_prim_sequence(reinterpret_cast<RosSeq*>(dest->at(fib::kResultSeq)), 4, 4, old.data(), old.size());

  auto env = Instance::decoded(response(), bytes);
  ASSERT_TRUE(env);
  uint8_t* field = env->at(*response().field_offset("result"));
  // The envelope's buffer pointer is saved before unwrapping so it can be compared with dest's
  // afterwards.
  void* moved_buffer = reinterpret_cast<RosSeq*>(field)->data;
  // Source and destination are the same definition here, so unwrap_nested takes the envelope's
  // buffers instead of copying them.
  ASSERT_TRUE(unwrap_nested(result(), field, result(), dest->get()));
  EXPECT_EQ(ints(dest->get(), fib::kResultSeq), fib::sequence(10));
  EXPECT_EQ(text(dest->get(), fib::kResultNote), "done");
  EXPECT_EQ(reinterpret_cast<RosSeq*>(dest->at(fib::kResultSeq))->data, moved_buffer);  // moved, not copied
  // Every byte of the envelope's result field is zero after the move. Tearing down env therefore
  // cannot free the buffers that dest now owns.
  for (size_t i = 0; i < result().size(); ++i) ASSERT_EQ(field[i], 0) << i;       // the envelope lets go
}

// Another definition under the same name, as a second root would give it.
workspace::ActionTypes load_variant(const std::string& result_fields) {
  // The directory name carries the process id, so concurrent test processes do not write to the
  // same path.
  auto dir = std::filesystem::temp_directory_path() / ("vlm_action_payload_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "velmora_test_actions" / "action");
  // Writes goal fields, then the caller's result fields, then feedback holding only a sequence.
  // result_fields must end with a newline before the "---" separator.
  std::string text = "int32 order\nstring label\n---\n" + result_fields + "---\nint32[] sequence\n";
  FILE* f = std::fopen((dir / "velmora_test_actions/action/Fibonacci.action").c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  auto t = Payload::load(dir.c_str());
  // The directory is deleted right after loading, so the returned types must not depend on the
  // files remaining.
  std::filesystem::remove_all(dir);
  return t;
}

TEST_F(Payload, UnwrapCopiesThroughCdrWhenTheDefinitionsDiffer) {
  auto bytes = encoded_response(6, "x");

  // A bound on the note: same bytes on the wire, another definition: copied into the caller's type.
  auto bounded = load_variant("int32[] sequence\nstring<=100 note\n");
  // same_layout tells the bounded definition apart from the loaded one, yet finds the fixture's
  // own result type equal.
  ASSERT_FALSE(same_layout(result(), bounded.result()));
  ASSERT_TRUE(same_layout(result(), types.result()));
  {
    auto env = Instance::decoded(response(), bytes);
    ASSERT_TRUE(env);
    auto dest = Instance::zeroed(bounded.result());
    // The definitions differ, so the payload passes through CDR. It is encoded with the envelope's
    // result type and decoded into the bounded type.
    ASSERT_TRUE(unwrap_nested(result(), env->at(*response().field_offset("result")), bounded.result(), dest->get()));
    EXPECT_EQ(ints(dest->get(), fib::kResultSeq), fib::sequence(6));
    EXPECT_EQ(text(dest->get(), fib::kResultNote), "x");
  }

  // An extra field: the copy cannot be decoded and the caller's message is left alone.
  auto wider = load_variant("int32[] sequence\nstring note\nuint8 extra\n");
  {
    auto env = Instance::decoded(response(), bytes);
    ASSERT_TRUE(env);
    auto dest = Instance::zeroed(wider.result());
    ASSERT_TRUE(wider.result().init_default(dest->get()));
    auto keep = fib::sequence(3);
    assign_prim_sequence(reinterpret_cast<RosSeq*>(dest->at(fib::kResultSeq)), 4, 4, keep.data(), keep.size());
    // The failed unwrap must leave dest's earlier three-element sequence in place.
    EXPECT_FALSE(unwrap_nested(result(), env->at(*response().field_offset("result")), wider.result(), dest->get()));
    EXPECT_EQ(ints(dest->get(), fib::kResultSeq), keep);
  }
}

TEST_F(Payload, InjectDeepCopiesAndTheCallerKeepsItsMessage) {
  auto src = Instance::zeroed(result());
  ASSERT_TRUE(result().init_default(src->get()));
  auto seq = fib::sequence(7);
  assign_prim_sequence(reinterpret_cast<RosSeq*>(src->at(fib::kResultSeq)), 4, 4, seq.data(), seq.size());
  assign_string(reinterpret_cast<RosText*>(src->at(fib::kResultNote)), "kept", 4);

  auto env = Instance::zeroed(response());
  uint8_t* field = env->at(*response().field_offset("result"));
  // inject_nested deep-copies into the envelope's field. The source instance must come out
  // unchanged.
  ASSERT_TRUE(inject_nested(result(), src->get(), result(), field));
  EXPECT_EQ(ints(field, fib::kResultSeq), seq);
  // Different data pointers for the two sequences show the buffer was copied, not shared.
  EXPECT_NE(reinterpret_cast<RosSeq*>(field)->data, reinterpret_cast<RosSeq*>(src->at(0))->data);
  EXPECT_EQ(ints(src->get(), fib::kResultSeq), seq);
  EXPECT_EQ(text(src->get(), fib::kResultNote), "kept");

  // Round trip through the encoded envelope.
  auto bytes = response().encode(env->get());
  // Encoding the envelope and decoding it again shows the injected field is fully part of the
  // envelope.
  ASSERT_TRUE(bytes);
  auto back = Instance::decoded(response(), *bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(ints(back->at(*response().field_offset("result")), fib::kResultSeq), seq);
}

TEST_F(Payload, DecodeFailureReleasesThePartialInstance) {
  auto bytes = encoded_response(20, "a longer note that needs a buffer");
  // Dropping the last three bytes cuts into the encoded note, so decoding fails after buffers have
  // already been allocated. Under AddressSanitizer, a leak of that partial instance would be
  // reported.
  bytes.resize(bytes.size() - 3);
  auto env = Instance::decoded(response(), bytes);
  EXPECT_FALSE(env);
}

}  // namespace
}  // namespace vlm::action
