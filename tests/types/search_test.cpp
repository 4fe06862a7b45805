/*
 * Tests locating and loading interface definition files: find_file picks a file for a package,
 * kind and name across ordered search roots, resolve_ref parses a text reference, finds the file
 * and resolves everything it reaches, infer_id derives an id from a path alone, and parse_file and
 * the load functions read explicit files with optional include files. Most cases use the
 * checked-in interfaces directory; others write files into a scratch directory that the fixture
 * creates fresh before each test and removes after it. Error cases compare whole error texts, so
 * the messages and their prefixes are part of what is checked.
 */
#include "types/search.hpp"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "types/loaders.hpp"

namespace vlm::workspace {
namespace {

// Built from VLM_SOURCE_DIR, so these tests read the definitions kept in the source tree.
const fs::path kInterfaces = fs::path(VLM_SOURCE_DIR) / "interfaces";
const fs::path kTestMsgs = kInterfaces / "velmora_test_msgs";

// A scratch directory of definition files, removed afterwards.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the directory apart from other processes and tests sharing
    // the same temporary directory.
    dir_ = fs::path(::testing::TempDir()) /
           ("vlm_search_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes text at a path relative to the scratch directory, creating parent directories, and
  // returns the full path for use in expectations.
  fs::path write(const fs::path& rel, std::string_view text) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    // Binary mode writes the bytes exactly, with no newline translation.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
};

// Returns "<resolved>" on success so an unexpected success shows as a string mismatch.
std::string ref_error(std::span<const fs::path> roots, std::string_view ref, InterfaceKind kind = InterfaceKind::Message) {
  auto r = resolve_ref(roots, ref, kind);
  return r ? "<resolved>" : r.error().text();
}

TEST_F(SearchTest, FindFileOrder) {
  // r1 does not exist yet; a missing root is simply passed over and r2 is searched.
  fs::path r1 = dir_ / "r1", r2 = dir_ / "r2";
  write("r2/share/pkg/msg/M.msg", "int32 share2\n");
  std::vector<fs::path> roots{r1, r2};
  EXPECT_EQ(find_file(roots, "pkg", InterfaceKind::Message, "M"), r2 / "share/pkg/msg/M.msg");
  write("r2/pkg/msg/M.msg", "int32 source2\n");
  // Within one root the source layout root/pkg/msg wins over the install layout
  // root/share/pkg/msg.
  EXPECT_EQ(find_file(roots, "pkg", InterfaceKind::Message, "M"), r2 / "pkg/msg/M.msg");
  write("r1/share/pkg/msg/M.msg", "int32 share1\n");
  // An earlier root wins over any layout in a later root, so r1's share file now beats r2's source
  // file.
  EXPECT_EQ(find_file(roots, "pkg", InterfaceKind::Message, "M"), r1 / "share/pkg/msg/M.msg");
  write("r1/pkg/srv/S.srv", "---\n");
  write("r1/pkg/action/A.action", "---\n---\n");
  EXPECT_EQ(find_file(roots, "pkg", InterfaceKind::Service, "S"), r1 / "pkg/srv/S.srv");
  EXPECT_EQ(find_file(roots, "pkg", InterfaceKind::Action, "A"), r1 / "pkg/action/A.action");
  // The kind picks both the directory and the extension, so S.srv is not found as a message.
  EXPECT_FALSE(find_file(roots, "pkg", InterfaceKind::Message, "S"));
  EXPECT_FALSE(find_file({}, "pkg", InterfaceKind::Message, "M"));

  // Directories are not files; symbolic links are followed; broken links count as absent.
  fs::create_directories(r1 / "q/msg/D.msg");
  EXPECT_FALSE(find_file(roots, "q", InterfaceKind::Message, "D"));
  fs::create_symlink(r2 / "pkg/msg/M.msg", r1 / "q/msg/L.msg");
  // The returned path is the link itself, not its target.
  EXPECT_EQ(find_file(roots, "q", InterfaceKind::Message, "L"), r1 / "q/msg/L.msg");
  fs::create_symlink(r1 / "nowhere", r1 / "q/msg/B.msg");
  EXPECT_FALSE(find_file(roots, "q", InterfaceKind::Message, "B"));
}

TEST_F(SearchTest, ReferenceForms) {
  std::vector<fs::path> roots{kInterfaces};
  // Leading, trailing and doubled slashes are ignored, and a trailing extension is dropped
  // whatever it is, even .srv when the kind is Message.
  for (auto ref : {"velmora_test_msgs/Point", "velmora_test_msgs/msg/Point.msg", "/velmora_test_msgs//msg/Point/",
                   "velmora_test_msgs/Point.srv"}) {
    auto r = resolve_ref(roots, ref, InterfaceKind::Message);
    ASSERT_TRUE(r) << ref << ": " << r.error().text();
    EXPECT_EQ(r->id, (MsgId{"velmora_test_msgs", "Point"}));
    EXPECT_EQ(r->kind, InterfaceKind::Message);
  }
  // A srv segment in the reference overrides the requested Message kind.
  auto srv = resolve_ref(roots, "velmora_test_msgs/srv/Compute", InterfaceKind::Message);
  ASSERT_TRUE(srv);
  EXPECT_EQ(srv->kind, InterfaceKind::Service);
  EXPECT_TRUE(srv->program.find({"velmora_test_msgs", "Compute_Request"}));
}

TEST_F(SearchTest, ReferenceErrors) {
  std::vector<fs::path> roots{kInterfaces};
  // The file's bytes are not valid UTF-8, which must surface as a reading error before any
  // parsing.
  write("bad/p/msg/Latin1.msg", "string s \xe9\n");
  write("bad/p/msg/Dir.msg/x", "");
  std::vector<fs::path> bad{dir_ / "bad"};
  struct Case {
    std::span<const fs::path> roots;
    std::string ref;
    InterfaceKind kind;
    std::string error;
  };
  // The expected-form hint follows the requested kind, the kind segment is matched
  // case-sensitively, and not-found errors give the path built from the reference and the number
  // of roots searched; parse and read errors name the file, resolve errors only the types.
  const Case cases[] = {
      {roots, "a/b/c/d", InterfaceKind::Message, "malformed type reference `a/b/c/d` (expected `pkg/msg/Name`)"},
      {roots, "Point", InterfaceKind::Service, "malformed type reference `Point` (expected `pkg/srv/Name`)"},
      {roots, "", InterfaceKind::Action, "malformed type reference `` (expected `pkg/action/Name`)"},
      {roots, "pkg/type/Name", InterfaceKind::Message, "unknown interface kind `type` in `pkg/type/Name`"},
      {roots, "pkg/Msg/Name", InterfaceKind::Message, "unknown interface kind `Msg` in `pkg/Msg/Name`"},
      {roots, "velmora_test_msgs/Nope", InterfaceKind::Message,
       "could not find `velmora_test_msgs/msg/Nope.msg` under any search root (1 root(s))"},
      {{}, "p/srv/S", InterfaceKind::Message, "could not find `p/srv/S.srv` under any search root (0 root(s))"},
      // A removed extension never chooses the kind.
      {roots, "velmora_test_msgs/Compute.srv", InterfaceKind::Message,
       "could not find `velmora_test_msgs/msg/Compute.msg` under any search root (1 root(s))"},
      {roots, "velmora_test_msgs/Broken", InterfaceKind::Message,
       "parsing " + (kTestMsgs / "msg/Broken.msg").string() +
           ": parse error on line 2: unexpected `6` (in `int32 x 5 6`)"},
      {roots, "velmora_test_msgs/srv/OneSection", InterfaceKind::Message,
       "parsing " + (kTestMsgs / "srv/OneSection.srv").string() +
           ": parse error on line 0: service must have 2 sections separated by `---`, found 1 (in ``)"},
      {roots, "velmora_test_msgs/Unknown", InterfaceKind::Message,
       "resolve error: `velmora_test_msgs/Unknown` references unknown type `velmora_test_msgs/Missing`"},
      {roots, "velmora_test_msgs/CycleA", InterfaceKind::Message,
       "resolve error: by-value type cycle through `velmora_test_msgs/CycleA`"},
      {roots, "velmora_test_msgs/BadConstant", InterfaceKind::Message,
       "resolve error: constant `T` in `velmora_test_msgs/BadConstant` has non-primitive type"},
      {bad, "p/Latin1", InterfaceKind::Message,
       "reading " + (dir_ / "bad/p/msg/Latin1.msg").string() + ": stream did not contain valid UTF-8"},
  };
  // The reference is streamed after a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ref_error(c.roots, c.ref, c.kind), c.error) << c.ref;
}

TEST_F(SearchTest, ReferencesCannotLeaveTheRoots) {
  write("root/pkg/msg/Inside.msg", "int32 x\n");
  write("secret/msg/S.msg", "int32 s\n");
  write("root/share/msg/T.msg", "int32 t\n");
  std::vector<fs::path> roots{dir_ / "root"};
  // The parent directory holds secret/msg/S.msg; "..", "." and backslashes are refused.
  for (std::string ref : {"../secret/msg/S", "../S", "./msg/T", "pkg/..", "pkg/msg/..", "a\\b/X", "pkg/X\\..",
                          "../msg/S"}) {
    // Each of these has a component that is . or .., or holds a backslash, and is refused as
    // malformed before any file lookup.
    auto r = resolve_ref(roots, ref, InterfaceKind::Message);
    ASSERT_FALSE(r) << ref;
    EXPECT_EQ(r.error().text(), "malformed type reference `" + ref + "` (expected `pkg/msg/Name`)");
  }
  EXPECT_TRUE(resolve_ref(roots, "pkg/Inside", InterfaceKind::Message));
  // Dots inside a name are not refused; pkg.x passes the form check and fails only in the lookup.
  EXPECT_TRUE(resolve_ref(roots, "pkg.x/Inside", InterfaceKind::Message).error().text().starts_with("could not find"));
}

TEST_F(SearchTest, BuiltinsAreNeverSearchedForButCanBeRequested) {
  write("r/std_msgs/msg/Header.msg", "uint64 custom\n");
  write("r/p/msg/M.msg", "Header a\nstd_msgs/Header b\nstd_msgs/msg/Header c\n");
  std::vector<fs::path> roots{dir_ / "r"};
  // p/M names Header three ways and each resolves to the built-in, not to the Header.msg file
  // under the root, as frame_id shows.
  auto m = resolve_ref(roots, "p/M", InterfaceKind::Message);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->program.find(resolve::kHeaderId)->fields[1].name, "frame_id");
  // Asking for std_msgs/Header by reference does read the file, so its first field is custom.
  auto h = resolve_ref(roots, "std_msgs/Header", InterfaceKind::Message);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->program.find(resolve::kHeaderId)->fields[0].name, "custom");
}

TEST_F(SearchTest, NestedAndMutualReferences) {
  std::vector<fs::path> roots{kInterfaces};
  auto pose = resolve_ref(roots, "velmora_test_msgs/Pose", InterfaceKind::Message);
  ASSERT_TRUE(pose) << pose.error().text();
  std::vector<MsgId> ids;
  for (const auto& m : pose->program.messages) ids.push_back(m.id);
  // Dependencies precede Pose, with Time ahead of Header.
  EXPECT_EQ(ids, (std::vector<MsgId>{{"builtin_interfaces", "Time"}, {"std_msgs", "Header"},
                                     {"velmora_test_msgs", "Point"}, {"velmora_test_msgs", "Pose"}}));
  auto tree = resolve_ref(roots, "velmora_test_msgs/Tree", InterfaceKind::Message);
  ASSERT_TRUE(tree) << tree.error().text();
  // Tree's references stay within two messages in all.
  EXPECT_EQ(tree->program.messages.size(), 2u);
  // A package in install-tree form referring to a source-tree package under the same root.
  auto stamped = resolve_ref(roots, "velmora_share_msgs/Stamped", InterfaceKind::Message);
  ASSERT_TRUE(stamped) << stamped.error().text();
  EXPECT_TRUE(stamped->program.find({"velmora_test_msgs", "Point"}));
}

// The name is the stem with only the last extension removed (c.d.msg gives c.d, NoExt stays
// whole); the package is the directory above a msg, srv or action directory, else the parent
// directory, with the fallback pkg where that directory is absent or unnamed, as for Foo.msg and
// /msg/Foo.msg; an idl directory is not a kind directory, so /a/b/idl/I.idl gives package idl, and
// the last two rows give pkg and Unnamed.
TEST(InferIdTest, Table) {
  struct Case {
    const char* path;
    MsgId id;
  };
  const Case cases[] = {
      {"/ws/src/demo/msg/Pose.msg", {"demo", "Pose"}},
      {"/ws/demo/Pose.msg", {"demo", "Pose"}},
      {"Foo.msg", {"pkg", "Foo"}},
      {"/x/msg/Foo.msg", {"x", "Foo"}},
      {"/msg/Foo.msg", {"pkg", "Foo"}},
      {"msg/Foo.msg", {"pkg", "Foo"}},
      {"/Foo.msg", {"pkg", "Foo"}},
      {"/a/b/srv/S.srv", {"b", "S"}},
      {"/a/b/action/A.action", {"b", "A"}},
      {"/a/b/idl/I.idl", {"idl", "I"}},
      {"/a/b/c.d.msg", {"b", "c.d"}},
      {"/a/b/NoExt", {"b", "NoExt"}},
      {"/a/\xff/msg/F.msg", {"pkg", "F"}},
      {"/a/p/msg/\xff.msg", {"p", "Unnamed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_id(c.path), c.id) << c.path;
}

TEST_F(SearchTest, ParseFileByExtension) {
  // A .msg file yields one pair, with the id inferred from the path.
  auto msg = parse_file(kTestMsgs / "msg/Point.msg");
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->size(), 1u);
  EXPECT_EQ((*msg)[0].first, (MsgId{"velmora_test_msgs", "Point"}));

  auto srv = parse_file(kTestMsgs / "srv/Compute.srv");
  ASSERT_TRUE(srv);
  // A .srv file yields the request and response pairs, an .action the eight action pairs, and an
  // .idl one message.
  EXPECT_EQ(srv->size(), 2u);
  auto act = parse_file(kTestMsgs / "action/Walk.action");
  ASSERT_TRUE(act);
  ASSERT_EQ(act->size(), 8u);
  EXPECT_EQ((*act)[7].first, (MsgId{"velmora_test_msgs", "Walk_FeedbackMessage"}));
  auto idl = parse_file(kTestMsgs / "msg/Sample.idl");
  ASSERT_TRUE(idl) << idl.error().text();
  ASSERT_EQ(idl->size(), 1u);
  EXPECT_EQ((*idl)[0].second.constants.size(), 3u);

  // Anything else is read as a message; the extension is compared exactly.
  auto other = parse_file(write("p/msg/Upper.MSG", "---\n"));
  // Upper.MSG fails the exact .msg comparison yet is still read as a message, so the lone ---
  // separator is a parse error.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "parse error: parse error on line 1: unexpected `---` (in `---`)");
  auto txt = parse_file(write("p/msg/T.txt", "int8 x\n"));
  ASSERT_TRUE(txt);
  // A .txt file is read as a message too, with the id inferred from p/msg.
  EXPECT_EQ((*txt)[0].first, (MsgId{"p", "T"}));

  auto missing = parse_file(dir_ / "none.msg");
  ASSERT_FALSE(missing);
  // A missing file reports an io error with the plain reason text.
  EXPECT_EQ(missing.error().text(), "io error: No such file or directory");
  auto bad_idl = parse_file(write("p/msg/B.idl", "#pragma x\n"));
  ASSERT_FALSE(bad_idl);
  EXPECT_EQ(bad_idl.error().text(), "parse error: parse error on line 0: unexpected IDL near here (in `#pragma x\n`)");
}

TEST_F(SearchTest, LoadExplicitFiles) {
  // Include files supply the messages the main file references; Pose needs Point.
  auto pose = load_message(kTestMsgs / "msg/Pose.msg", std::vector<fs::path>{kTestMsgs / "msg/Point.msg"});
  ASSERT_TRUE(pose) << pose.error().text();
  EXPECT_EQ(pose->root(), (MsgId{"velmora_test_msgs", "Pose"}));

  // An .idl main file can take .msg includes.
  auto sample = load_message(kTestMsgs / "msg/Sample.idl", std::vector<fs::path>{kTestMsgs / "msg/Point.msg"});
  ASSERT_TRUE(sample) << sample.error().text();
  EXPECT_EQ(sample->root(), (MsgId{"velmora_test_msgs", "Sample"}));

  struct Case {
    fs::path path;
    std::vector<fs::path> includes;
    std::string error;
  };
  // A missing include, a broken include or a directory path each fail the whole load with that
  // file's error; a .srv main file parses into request and response, so the message id inferred
  // from the path, Compute, is not among them.
  const Case cases[] = {
      {kTestMsgs / "msg/Pose.msg", {}, "resolve error: `velmora_test_msgs/Pose` references unknown type `velmora_test_msgs/Point`"},
      {kTestMsgs / "msg/Point.msg", {dir_ / "missing.msg"}, "io error: No such file or directory"},
      {kTestMsgs / "msg/Point.msg", {kTestMsgs / "msg/Broken.msg"},
       "parse error: parse error on line 2: unexpected `6` (in `int32 x 5 6`)"},
      {kTestMsgs / "srv/Compute.srv", {kTestMsgs / "msg/Point.msg"}, "unknown nested message `velmora_test_msgs/Compute`"},
      {kTestMsgs / "msg", {}, "io error: Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = load_message(c.path, c.includes);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error) << c.path;
  }

  // A later file replaces an earlier definition of the same message.
  fs::path point2 = write("velmora_test_msgs/msg/Point.msg", "int8 only\n");
  // point2 lies under velmora_test_msgs/msg in the scratch directory, so infer_id gives it the
  // same id as the checked-in Point, and being listed later its definition wins.
  auto replaced = load_message(kTestMsgs / "msg/Pose.msg", std::vector<fs::path>{kTestMsgs / "msg/Point.msg", point2});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->messages().at({"velmora_test_msgs", "Point"}).fields[0].name, "only");
}

TEST_F(SearchTest, LoadServiceFromFiles) {
  auto srv = load_service(kTestMsgs / "srv/Compute.srv", std::vector<fs::path>{kTestMsgs / "msg/Point.msg"});
  ASSERT_TRUE(srv) << srv.error().text();
  // first is the request program and second the response program, each rooted at its own message.
  EXPECT_EQ(srv->first.root(), (MsgId{"velmora_test_msgs", "Compute_Request"}));
  EXPECT_EQ(srv->second.root(), (MsgId{"velmora_test_msgs", "Compute_Response"}));

  // The file is read as a service whatever its extension.
  auto as_msg = load_service(write("p/msg/X.msg", "int8 a\n---\nint8 b\n"), {});
  ASSERT_TRUE(as_msg) << as_msg.error().text();
  EXPECT_EQ(as_msg->first.root(), (MsgId{"p", "X_Request"}));
  // Point.msg has no --- separator, so it is a single section.
  auto one = load_service(kTestMsgs / "msg/Point.msg", {});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text(),
            "parse error: parse error on line 0: service must have 2 sections separated by `---`, found 1 (in ``)");
  auto missing = load_service(dir_ / "none.srv", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "io error: No such file or directory");
}

TEST_F(SearchTest, TypedLoadersByReference) {
  std::vector<fs::path> roots{kInterfaces};
  // The msg segment may be given or omitted; both forms resolve, as the next lookup shows.
  auto greeting = load_message_ref(roots, "velmora_demo/msg/Greeting");
  ASSERT_TRUE(greeting) << greeting.error().text();
  EXPECT_EQ(greeting->root(), (MsgId{"velmora_demo", "Greeting"}));

  auto add = load_service_ref(roots, "velmora_demo/AddInts");
  ASSERT_TRUE(add) << add.error().text();
  EXPECT_EQ(add->second.root(), (MsgId{"velmora_demo", "AddInts_Response"}));

  auto countdown = load_action_ref(roots, "velmora_demo/Countdown");
  ASSERT_TRUE(countdown) << countdown.error().text();
  // The result carries the action's id and eight type programs indexed like kActionSuffixes.
  EXPECT_EQ(countdown->id, (MsgId{"velmora_demo", "Countdown"}));
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(countdown->types[i].root(), (MsgId{"velmora_demo", "Countdown" + std::string(resolve::kActionSuffixes[i])}));

  auto trigger = load_service_ref(roots, "velmora_test_msgs/Trigger");
  ASSERT_TRUE(trigger) << trigger.error().text();
  // Trigger's request section is empty, so it holds only the placeholder member.
  EXPECT_EQ(trigger->first.messages().at({"velmora_test_msgs", "Trigger_Request"}).fields[0].name,
            "structure_needs_at_least_one_member");

  auto everything = load_message_ref(roots, "velmora_test_msgs/Everything");
  ASSERT_TRUE(everything) << everything.error().text();
  const auto& msg = everything->messages().at({"velmora_test_msgs", "Everything"});
  EXPECT_EQ(msg.constants.size(), 3u);
  // A # inside a string constant's value is kept as text rather than starting a comment.
  EXPECT_EQ(msg.constants[1].value, ast::Value::of_text("hi # not a comment"));
  EXPECT_EQ(msg.fields.size(), 21u);

  // A message reference naming a service resolves the service, then misses the message.
  auto wrong = load_message_ref(roots, "velmora_test_msgs/srv/Compute");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "unknown nested message `velmora_test_msgs/Compute`");
  auto missing = load_action_ref(roots, "velmora_demo/Nope");
  ASSERT_FALSE(missing);
  // The not-found text spells the action path with directory and extension taken from the kind.
  EXPECT_EQ(missing.error().text(), "could not find `velmora_demo/action/Nope.action` under any search root (1 root(s))");
}

}  // namespace
}  // namespace vlm::workspace
