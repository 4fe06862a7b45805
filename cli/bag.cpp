// bag info, record, play.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "common.hpp"
#include "convert.hpp"

namespace vcli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One instance is shared by info, record, recover and play; path and output mean the input and the
// destination of whichever verb runs.
struct BagOpts {
  std::string path;
  std::string output;
  bool all = false;
  std::vector<std::string> topics;
  // Goes into a JSON options string as is; the CLI checks limit it to zstd, lz4 or none.
  std::string compression = "zstd";
  double rate = 1.0;
  bool loop = false;
  double start_offset = 0.0;
  QosOptions qos;
};

// The .mcap files of a bag: the file itself, or the .mcap files of a folder in name order.
std::vector<fs::path> bag_files(const std::string& path) {
  // Passing ec keeps these checks from throwing; a path whose check fails is reported as missing.
  std::error_code ec;
  if (!fs::exists(path, ec)) fail("bag '" + path + "' does not exist");
  // Anything that is not a folder, whatever its extension, is read as a single file.
  if (!fs::is_directory(path, ec)) return {fs::path(path)};
  std::vector<fs::path> files;
  // Only direct children, not subfolders; the sort is lexical, so bag_10.mcap comes before
  // bag_2.mcap.
  for (const auto& e : fs::directory_iterator(path, ec))
    if (e.path().extension() == ".mcap") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) fail("bag folder '" + path + "' holds no .mcap file");
  return files;
}

// Owns one open bag handle; copying is deleted so the handle is freed exactly once.
struct Reader {
  uint64_t h = 0;
  explicit Reader(const fs::path& p) : h(vlm_bag_open_read(p.c_str())) {
    if (!h) fail_lib("cannot read bag " + p.string());
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { vlm_bag_reader_free(h); }
  // Next sample's {topic,type,log_time,...}; false at the end; fails on a read error.
  bool next(rapidjson::Document& info) {
    // 1 means a sample is ready, 0 the end of the file, and any other value a read error.
    const int32_t r = vlm_bag_next(h);
    if (r == 0) return false;
    if (r != 1) fail_lib("reading bag");
    LibText text(vlm_bag_info_json(h));
    if (!text.p) fail_lib("reading bag");
    info = parse_json(text.str(), "bag sample");
    return true;
  }
};

// Divides by 1024 up to TiB, so 1536 gives "1.5 KiB"; below 1024 the exact integer is printed, and
// sizes past TiB stay in TiB.
std::string size_text(uintmax_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%ju B", bytes);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

// Splits nanoseconds into whole seconds and the remainder; for 1500000000123456789 the local date
// is followed by .123456789 and then (1500000000.123456789).
std::string time_text(int64_t ns) {
  const time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%b %d %Y %H:%M:%S", &tm);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s.%09" PRId64 " (%" PRId64 ".%09" PRId64 ")", date, ns % 1000000000,
                ns / 1000000000, ns % 1000000000);
  return buf;
}

void bag_info(const BagOpts& o) {
  const auto files = bag_files(o.path);
  uintmax_t size = 0;
  uint64_t count = 0;
  // Sentinels that the first sample replaces.
  int64_t start = INT64_MAX, end = INT64_MIN;
  // A std::map, so topics print sorted by name; the stored type is the one from the topic's latest
  // sample.
  std::map<std::string, std::pair<std::string, uint64_t>> topics;  // topic -> (type, count)
  for (const auto& f : files) {
    // Without an error_code, file_size throws if the size cannot be read.
    size += fs::file_size(f);
    Reader r(f);
    rapidjson::Document info;
    while (r.next(info)) {
      const int64_t t = info["log_time"].GetInt64();
      start = std::min(start, t);
      end = std::max(end, t);
      ++count;
      auto& entry = topics[info["topic"].GetString()];
      entry.first = info["type"].GetString();
      ++entry.second;
    }
  }
  std::string names;
  for (const auto& f : files) names += (names.empty() ? "" : ", ") + f.filename().string();
  // An empty bag reports a zero duration and the epoch for start and end instead of the sentinels.
  if (count == 0) start = end = 0;
  const int64_t dur = end - start;
  std::printf("\nFiles:             %s\nBag size:          %s\nStorage id:        mcap\n", names.c_str(),
              size_text(size).c_str());
  // For example a dur of 2500000000 prints 2.500000000s.
  std::printf("Duration:          %" PRId64 ".%09" PRId64 "s\n", dur / 1000000000, dur % 1000000000);
  std::printf("Start:             %s\nEnd:               %s\n", time_text(start).c_str(), time_text(end).c_str());
  std::printf("Messages:          %" PRIu64 "\nTopic information: ", count);
  bool first = true;
  // The first topic continues the "Topic information: " line; later ones are indented to line up
  // under it.
  for (const auto& [topic, e] : topics) {
    std::printf("%sTopic: %s | Type: %s | Count: %" PRIu64 " | Serialization Format: cdr\n",
                first ? "" : "                   ", topic.c_str(), e.first.c_str(), e.second);
    first = false;
  }
  // With no topics, ends the open line.
  if (first) std::printf("\n");
  std::printf("Service:           0\nService information: \n");
}

// Wall-clock time, not steady time, because it is stored in the bag as each sample's log time.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One status line, rewritten in place; only on a terminal.
class Progress {
 public:
  // Off unless stdout is a terminal, so redirected output holds no carriage-return redraws.
  Progress() : on_(stdout_is_terminal()) {}
  // Ends the status line so later output starts on a fresh line.
  ~Progress() {
    if (on_ && shown_) std::printf("\n");
  }
  // Redraws at most every 250 ms unless forced; \033[K clears what is left of a longer previous
  // line.
  void show(const std::string& line, bool force = false) {
    if (!on_) return;
    const auto now = Clock::now();
    if (!force && now < next_) return;
    next_ = now + std::chrono::milliseconds(250);
    std::printf("\r%s\033[K", line.c_str());
    std::fflush(stdout);
    shown_ = true;
  }

 private:
  bool on_;
  bool shown_ = false;
  Clock::time_point next_{};
};

// One subscribed topic. recs and subs are appended together, so subs[i] belongs to recs[i].
struct Recorded {
  uint64_t sub = 0;
  Type type;
  std::unique_ptr<Msg> msg;
  std::string topic;
};

void bag_record(const BagOpts& o) {
  // Either named topics or -a is required.
  if (!o.all && o.topics.empty()) fail("name the topics to record, or -a for all");
  std::string out = o.output;
  if (out.empty()) {
    char buf[64];
    const time_t t = std::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    // The default name is rosbag2_ followed by the local date and time.
    std::strftime(buf, sizeof buf, "rosbag2_%Y_%m_%d-%H_%M_%S", &tm);
    out = buf;
  }
  std::error_code ec;
  // An existing output is refused, never overwritten.
  if (fs::exists(out, ec)) fail("output '" + out + "' already exists");
  fs::path file = out;
  fs::path created = out;
  // A path ending in .mcap is written directly; otherwise a folder is made with the file inside,
  // so "trip" gives trip/trip_0.mcap.
  if (file.extension() != ".mcap") {
    if (!fs::create_directory(out, ec)) fail("cannot create folder '" + out + "': " + ec.message());
    file = fs::path(out) / (fs::path(out).filename().string() + "_0.mcap");
  }
  const std::string options = "{\"compression\":\"" + o.compression + "\"}";
  const uint64_t writer = vlm_bag_open_write_with(file.c_str(), options.c_str());
  if (!writer) {
    // The error text is read before the cleanup, which then removes the folder or file this call
    // created.
    const std::string why = vlm_last_error();
    fs::remove_all(created, ec);
    fail("cannot write bag " + file.string() + ": " + why);
  }
  uint64_t count = 0;
  bool closed = false;
  // The closed flag, also used by the catch handler, makes sure the writer is closed only once.
  auto close = [&] {
    if (closed) return;
    closed = true;
    if (vlm_bag_writer_close(writer) != 0) fail_lib("closing bag");
  };
  try {
    std::vector<std::unique_ptr<Recorded>> recs;
    std::vector<uint64_t> subs;
    std::set<std::string> handled;  // topics subscribed or skipped
    std::set<std::string> wanted;
    for (const auto& t : o.topics) wanted.insert(absolute_name(t));
    VlmQos q = o.qos.qos();
    // Asks to keep every sample, with a depth of at least 1000, so bursts between drains can queue
    // up.
    q.keep_all = 1;
    q.depth = std::max<uint32_t>(q.depth, 1000);
    // Adds every wanted topic the graph shows and that is not handled yet.
    auto discover = [&](int wait_ms) {
      LibText text(vlm_graph_json(context(), wait_ms));
      if (!text.p) fail_lib("cannot read the ROS graph");
      auto g = parse_json(text.str(), "graph");
      for (const auto& t : g["topics"].GetArray()) {
        const std::string name = t["name"].GetString();
        // Skipped topics also go into handled, so an unknown type is reported once instead of at
        // every discovery.
        if (handled.count(name) || (!o.all && !wanted.count(name))) continue;
        handled.insert(name);
        const std::string type = t["type"].GetString();
        const auto& roots = type_root_ptrs();
        auto rec = std::make_unique<Recorded>();
        rec->type = Type(vlm_type_resolve(type.c_str(), roots.data(), roots.size()));
        if (!rec->type.h) {
          std::fprintf(stderr, "velmora: skipping %s: unknown type '%s': %s\n", name.c_str(), type.c_str(),
                       vlm_last_error());
          continue;
        }
        rec->sub = vlm_subscriber(context(), name.c_str(), rec->type.h, &q);
        if (!rec->sub) {
          std::fprintf(stderr, "velmora: skipping %s: %s\n", name.c_str(), vlm_last_error());
          continue;
        }
        rec->msg = std::make_unique<Msg>(rec->type.h);
        rec->topic = name;
        subs.push_back(rec->sub);
        recs.push_back(std::move(rec));
        // With no progress line, each recorded topic is announced on stderr.
        if (!stdout_is_terminal()) std::fprintf(stderr, "velmora: recording %s [%s]\n", name.c_str(), type.c_str());
      }
    };
    const auto drain = [&](Recorded& rec) {
      while (vlm_take(rec.sub, rec.msg->h) == 1) {
        // Each sample is stamped with the time it is taken here, not the time it was sent.
        if (vlm_bag_write(writer, rec.topic.c_str(), now_ns(), rec.msg->h) != 0) fail_lib("writing bag");
        ++count;
      }
    };
    discover(0);
    const auto started = Clock::now();
    auto next_discovery = started;
    Progress progress;
    while (!interrupted()) {
      if (Clock::now() >= next_discovery) {
        discover(0);
        // Rediscovers every 200 ms while recording everything or while some wanted topic is still
        // missing, and every 2 s once all have been found.
        next_discovery = Clock::now() + std::chrono::milliseconds(o.all || handled.size() < wanted.size() ? 200 : 2000);
      }
      // Waits up to 50 ms and gets the index of one ready subscriber; only that one is drained
      // this turn, and the others on later turns.
      const int32_t ready = subs.empty() ? -1 : vlm_wait(subs.data(), subs.size(), 50);
      // With nothing subscribed yet, sleeps instead so the loop does not spin.
      if (subs.empty()) sleep_for(std::chrono::milliseconds(50));
      if (ready >= 0) drain(*recs[static_cast<size_t>(ready)]);
      const double secs = std::chrono::duration<double>(Clock::now() - started).count();
      char line[160];
      std::snprintf(line, sizeof line, "recording %.1f s | %" PRIu64 " msgs | %.1f msg/s | %s | %zu topics", secs,
                    count, secs > 0 ? static_cast<double>(count) / secs : 0.0,
                    size_text(fs::file_size(file, ec)).c_str(), subs.size());
      progress.show(line);
    }
    // What has arrived by the interruption still goes in.
    for (auto& r : recs) drain(*r);
    // Subscribers are freed before the writer is closed.
    for (auto& r : recs) vlm_subscriber_free(r->sub);
    close();
  } catch (...) {
    if (!closed) {
      closed = true;
      vlm_bag_writer_close(writer);
    }
    throw;
  }
  std::fprintf(stderr, "velmora: recorded %" PRIu64 " messages to %s\n", count, file.c_str());
}

// A type of the bag: from the roots, else from the complete definition stored in the bag, written out
// as definition files in a temporary folder.
Type bag_type(uint64_t reader, const std::string& type, const fs::path& scratch) {
  const auto& roots = type_root_ptrs();
  // The roots are tried first; the error text is saved because later calls may replace it.
  if (uint64_t h = vlm_type_resolve(type.c_str(), roots.data(), roots.size())) return Type(h);
  const std::string from_roots = vlm_last_error();
  LibText schema(vlm_bag_schema(reader, type.c_str()));
  if (!schema.p) fail("unknown type '" + type + "': " + from_roots);
  std::error_code ec;
  // Names from the file become paths: only pkg/msg/Name of plain identifiers.
  static const std::regex kName(R"([A-Za-z][A-Za-z0-9_]*/msg/[A-Za-z][A-Za-z0-9_]*)");
  for (const auto& [name, body] : split_definition(type, schema.str())) {
    // Names outside the pkg/msg/Name pattern, such as ones holding "..", are skipped, so every
    // file stays under scratch.
    if (!std::regex_match(name, kName)) continue;
    const fs::path file = scratch / (name + ".msg");
    fs::create_directories(file.parent_path(), ec);
    std::ofstream(file) << body << "\n";
  }
  const char* scratch_root[] = {scratch.c_str()};
  const uint64_t h = vlm_type_resolve(type.c_str(), scratch_root, 1);
  // Failure reports the error from the roots, not the one from the scratch folder.
  if (!h) fail("unknown type '" + type + "': " + from_roots);
  return Type(h);
}

struct Played {
  Type type;
  uint64_t pub = 0;
  std::unique_ptr<Msg> msg;
};

void bag_play(const BagOpts& o) {
  const auto files = bag_files(o.path);
  std::set<std::string> only;
  for (const auto& t : o.topics) only.insert(absolute_name(t));
  // Checked after bag_files, so a missing bag is reported first.
  if (o.rate <= 0) fail("--rate must be above 0");
  // First pass: topics, types and the time span.
  std::map<std::string, Played> played;
  int64_t first = INT64_MAX, last = INT64_MIN;
  // One scratch folder per process id, removed by Cleanup on every exit from bag_play that unwinds
  // the stack.
  const fs::path scratch = fs::temp_directory_path() / ("velmora_play_" + std::to_string(getpid()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{scratch};
  VlmQos q = o.qos.qos();
  for (const auto& f : files) {
    Reader r(f);
    rapidjson::Document info;
    while (r.next(info)) {
      const int64_t t = info["log_time"].GetInt64();
      first = std::min(first, t);
      last = std::max(last, t);
      const std::string topic = info["topic"].GetString();
      // Only a topic's first sample creates its publisher, and its type comes from that sample.
      if ((!only.empty() && !only.count(topic)) || played.count(topic)) continue;
      Played& p = played[topic];
      p.type = bag_type(r.h, info["type"].GetString(), scratch);
      p.pub = vlm_publisher(context(), topic.c_str(), p.type.h, &q);
      if (!p.pub) fail_lib("cannot publish on " + topic);
      p.msg = std::make_unique<Msg>(p.type.h);
    }
  }
  if (played.empty()) fail("nothing to play in '" + o.path + "'");
  // Give subscribers the discovery time to match the new publishers.
  sleep_for(std::chrono::milliseconds(spin_ms()));
  // For example --start-offset 1.5 gives 1500000000 ns.
  const int64_t offset_ns = static_cast<int64_t>(o.start_offset * 1e9);
  const double span = static_cast<double>(last - first) / 1e9;
  uint64_t count = 0;
  Progress progress;
  // Each pass restarts the wall clock, so looped passes keep the recorded timing.
  do {
    const auto wall0 = Clock::now();
    for (const auto& f : files) {
      Reader r(f);
      rapidjson::Document info;
      while (!interrupted() && r.next(info)) {
        // Measured from the earliest sample across all files.
        const int64_t t = info["log_time"].GetInt64() - first;
        if (t < offset_ns) continue;
        auto it = played.find(info["topic"].GetString());
        if (it == played.end()) continue;
        // For example a sample 4 s into the bag, with a 1 s offset and --rate 2, is due 1.5 s
        // after wall0.
        const auto due = wall0 + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(t - offset_ns) / o.rate));
        // A false result from sleep_for ends this file's loop.
        if (!sleep_for(due - Clock::now())) break;
        Played& p = it->second;
        // Decodes the current sample into the topic's reused message.
        if (vlm_bag_decode(r.h, p.msg->h) != 1) fail_lib("decoding a sample of " + it->first);
        if (vlm_publish(p.pub, p.msg->h) != 0) fail_lib("publishing on " + it->first);
        ++count;
        char line[160];
        std::snprintf(line, sizeof line, "playing %.1f / %.1f s | %" PRIu64 " msgs", static_cast<double>(t) / 1e9,
                      span, count);
        progress.show(line);
      }
    }
  } while (o.loop && !interrupted());
  // Let reliable samples reach their readers before the publishers go.
  sleep_for(std::chrono::milliseconds(200));
  // Publishers are freed here; the types and messages go with played when the function ends.
  for (auto& [topic, p] : played) vlm_publisher_free(p.pub);
}

void bag_recover(const BagOpts& o) {
  std::error_code ec;
  // An existing output is refused.
  if (fs::exists(o.output, ec)) fail("output '" + o.output + "' already exists");
  const std::string options = "{\"compression\":\"" + o.compression + "\"}";
  const int32_t kept = vlm_bag_recover(o.path.c_str(), o.output.c_str(), options.c_str());
  // A negative count means failure, and the partial output is removed; otherwise it is the number
  // of messages kept.
  if (kept < 0) {
    const std::string why = vlm_last_error();
    fs::remove(o.output, ec);
    fail("cannot recover " + o.path + ": " + why);
  }
  std::printf("recovered %d messages into %s\n", kept, o.output.c_str());
}

}  // namespace

// One options object serves all four verbs; topics is the list to record for record and a filter
// for play.
void add_bag_verbs(CLI::App& app) {
  auto o = std::make_shared<BagOpts>();
  auto* bag = app.add_subcommand("bag", "MCAP bags: record, play, info, recover");
  bag->require_subcommand(1);

  auto* info = bag->add_subcommand("info", "files, size, duration, messages and topics of a bag");
  info->add_option("bag", o->path, "bag file or folder")->required();
  info->callback([o] { bag_info(*o); });

  auto* record = bag->add_subcommand("record", "record topics into an MCAP bag until Ctrl-C");
  record->add_option("-o,--output", o->output, "output folder, or file when it ends in .mcap");
  // Also catches topics that appear later, because discovery repeats while recording.
  record->add_flag("-a,--all", o->all, "record every topic, also those that appear later");
  record->add_option("topics", o->topics, "topics to record");
  record->add_option("--compression", o->compression, "chunk compression")
      ->check(CLI::IsMember({"zstd", "lz4", "none"}))
      ->capture_default_str();
  // The same QoS options are offered on record and play.
  o->qos.add_to(*record);
  record->callback([o] { bag_record(*o); });

  auto* recover = bag->add_subcommand("recover", "copy the readable messages of a damaged bag into a new one");
  recover->add_option("bag", o->path, "damaged .mcap file")->required();
  recover->add_option("output", o->output, "new .mcap file")->required();
  recover->add_option("--compression", o->compression, "chunk compression")
      ->check(CLI::IsMember({"zstd", "lz4", "none"}))
      ->capture_default_str();
  recover->callback([o] { bag_recover(*o); });

  auto* play = bag->add_subcommand("play", "publish the messages of a bag with their recorded timing");
  play->add_option("bag", o->path, "bag file or folder")->required();
  play->add_option("-r,--rate", o->rate, "playback speed factor")->capture_default_str();
  play->add_flag("-l,--loop", o->loop, "play again from the start until Ctrl-C");
  play->add_option("--topics", o->topics, "play only these topics");
  play->add_option("--start-offset", o->start_offset, "seconds into the bag to start at")
      ->check(CLI::NonNegativeNumber);
  o->qos.add_to(*play);
  play->callback([o] { bag_play(*o); });
}

}  // namespace vcli
