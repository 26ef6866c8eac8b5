/*
 * Checks the saved form of the subscriptions, first as text and then on disk. The text is a
 * snapshot followed by a journal with one change per line; decode_state reads the snapshot and
 * replays the changes on it in order. Damaged text is refused with a reason, except that an
 * unfinished last journal line is dropped and what precedes it is kept. The disk tests go through
 * save_state_file, load_state_file and StateFile, each in a fresh directory that is removed
 * afterwards.
 */
#include "devserver/state_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <boost/json/parse.hpp>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

// Holds the members without the braces around them, so a test can close the object right away or
// add further members first.
constexpr const char* kStateHeader = R"("format":"quorvalin-devserver state","version":1,"next_handle":1)";

// The two subscriptions cover both shapes of a record: one has a queue, a pending batch and
// counters, the other has an empty queue, no batch and a space in its handle. Two batches sealed
// and one acknowledged agree with the one still pending. The non-ASCII string shows whether text
// survives encoding.
SubscriptionsRecord sample() {
  return SubscriptionsRecord{
      4,
      {SubscriptionRecord{"sub_a", json::parse(R"([{"n":3},"caf\u00e9"])").as_array(),
                          Batch{"bat_0f_2", json::parse(R"([{"n":2}])").as_array()}, 2, 1},
       SubscriptionRecord{"sub b", {}, std::nullopt, 0, 0}}};
}

void expect_same(const SubscriptionsRecord& actual, const SubscriptionsRecord& expected) {
  EXPECT_EQ(actual.next_handle, expected.next_handle);
  // Must be fatal: the loop indexes both lists by the length of the first. It leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(actual.subscriptions.size(), expected.subscriptions.size());
  for (std::size_t i = 0; i < actual.subscriptions.size(); ++i) {
    const SubscriptionRecord& a = actual.subscriptions[i];
    const SubscriptionRecord& e = expected.subscriptions[i];
    EXPECT_EQ(a.handle, e.handle);
    EXPECT_EQ(a.queue, e.queue);
    EXPECT_EQ(a.pending.has_value(), e.pending.has_value());
    // A batch present on one side only was already reported above; the guard keeps the comparison
    // from reading an empty optional.
    if (a.pending && e.pending) {
      EXPECT_EQ(a.pending->id, e.pending->id);
      EXPECT_EQ(a.pending->events, e.pending->events);
    }
    EXPECT_EQ(a.batches_sealed, e.batches_sealed);
    EXPECT_EQ(a.batches_acknowledged, e.batches_acknowledged);
  }
}

TEST(StateFileTest, EncodedStateDecodesToTheSame) {
  const auto decoded = decode_state(encode_state(sample()));
  ASSERT_TRUE(decoded) << decoded.error();
  expect_same(*decoded, sample());
}

// A state document whose subscriptions array holds `subscriptions`.
std::string with_subscriptions(const char* subscriptions) {
  // An empty argument gives an empty array, and a list joined by commas gives several
  // subscriptions.
  return std::string{"{"} + kStateHeader + R"(,"subscriptions":[)" + subscriptions + "]}";
}

// Being accepted alone is what gives the subscription_twice row its meaning: there the repetition
// is the one thing that can be wrong.
const std::string kValidSubscription =
    R"({"handle":"sub_a","queue":[],"pending_batch":null,"batches_sealed":0,"batches_acknowledged":0})";

TEST(StateFileTest, ADocumentWithAValidSubscriptionIsRead) {
  EXPECT_TRUE(decode_state(with_subscriptions(kValidSubscription.c_str())));
}

// A damaged document or journal and the start of the reason it is refused with.
struct DamagedStateCase : test::Row {
  std::string text;
  std::string reason;
};

// Serves two tables, whole documents and journals behind a valid snapshot, with the same test
// body.
class DamagedStateTest : public ::testing::TestWithParam<DamagedStateCase> {};

TEST_P(DamagedStateTest, IsRefusedWithItsReason) {
  const auto decoded = decode_state(GetParam().text);
  ASSERT_FALSE(decoded);
  // Only the start is compared, so the decoder may add details, such as a parser's message, after
  // the reason.
  EXPECT_TRUE(decoded.error().starts_with(GetParam().reason)) << decoded.error();
}

// The table must stay below kValidSubscription: globals of one file are initialised from top to
// bottom, and subscription_twice copies that string. In cut_short, 40 characters end right after
// `"v`, inside the version key. Several rows lack more than one thing and so also fix the order of
// the checks: format, then version, then subscriptions, and in a subscription the handle before
// the queue. Once the handle is known, the reason names it.
const DamagedStateCase kDamagedDocumentCases[] = {
    {"empty", "", "not JSON"},
    {"cut_short", with_subscriptions("").substr(0, 40), "not JSON"},
    {"not_an_object", "[]", "not a quorvalin-devserver state file"},
    {"other_format", R"({"format":"something else","version":1})", "not a quorvalin-devserver state file"},
    {"unknown_version", R"({"format":"quorvalin-devserver state","version":2})", "unknown state file version"},
    {"no_subscriptions", std::string{"{"} + kStateHeader + "}", "subscriptions must be an array"},
    {"subscription_not_an_object", with_subscriptions("7"), "a subscription must be an object"},
    {"empty_handle", with_subscriptions(R"({"handle":""})"), "handle must be a non-empty string"},
    {"queue_not_an_array", with_subscriptions(R"({"handle":"sub_a","queue":{}})"),
     "subscription \"sub_a\": queue must be an array"},
    {"pending_batch_without_events",
     with_subscriptions(R"({"handle":"sub_a","queue":[],"pending_batch":{"batch_id":"b"}})"),
     "subscription \"sub_a\": events must be an array"},
    {"negative_batches_sealed", with_subscriptions(R"({"handle":"sub_a","queue":[],"batches_sealed":-1})"),
     "subscription \"sub_a\": batches_sealed must be a whole number"},
    {"subscription_twice", with_subscriptions((kValidSubscription + "," + kValidSubscription).c_str()),
     "subscription \"sub_a\" appears twice"},
};

INSTANTIATE_TEST_SUITE_P(Documents, DamagedStateTest, ::testing::ValuesIn(kDamagedDocumentCases), test::row_name);

TEST(StateFileTest, TheJournalReplaysOnTheSnapshotAndACutLastLineIsLeftOut) {
  // Replayed in order, the journal queues 1, 2 and 3, seals two of them into a batch, which leaves
  // [3], and then acknowledges that batch, so both counters stand at 1 and nothing is pending.
  // Creating sub_2 moves next_handle to 3, and removing it again does not move it back, so the
  // handle is not given out twice.
  const std::string snapshot = encode_state(SubscriptionsRecord{1, {}});
  const std::string journal = encode_change(Created{"sub_a", 1}) +
                              encode_change(Published{"sub_a", json::parse("[1,2,3]").as_array()}) +
                              encode_change(Sealed{"sub_a", "bat_x_1", 2, false}) +
                              encode_change(Acknowledged{"sub_a"}) + encode_change(Created{"sub_2", 3}) +
                              encode_change(Removed{"sub_2"});
  // Half of the line has no line end, as after a write that was broken off. Had it been replayed,
  // the queue would be [3,4].
  const std::string cut = encode_change(Published{"sub_a", json::parse("[4]").as_array()});
  const auto decoded = decode_state(snapshot + journal + cut.substr(0, cut.size() / 2));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->subscriptions.size(), 1u);
  const SubscriptionRecord& kept = decoded->subscriptions.front();
  EXPECT_EQ(kept.queue, json::parse("[3]"));
  EXPECT_FALSE(kept.pending);
  EXPECT_EQ(kept.batches_sealed, 1u);
  EXPECT_EQ(kept.batches_acknowledged, 1u);
  EXPECT_EQ(decoded->next_handle, 3u);

  // Reset comes after the complete journal, so it has a subscription to clear.
  const auto reset = decode_state(snapshot + journal + encode_change(Reset{}));
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_TRUE(reset->subscriptions.empty());
}

// A journal after a snapshot of no subscriptions: the reason names the change.
std::string after_snapshot(const std::string& journal) { return encode_state(SubscriptionsRecord{1, {}}) + journal; }

// Changes are counted from 1, starting behind the snapshot: in too_few_events_to_seal the creation
// is change 1 and the sealing change 2. The cut_line row ends in a line break, so it is a finished
// line with broken content and is refused, unlike the unfinished line that the replay test leaves
// out. The line breaks stand in ordinary literals because a raw string would keep the backslash
// and the n as two characters.
const DamagedStateCase kDamagedJournalCases[] = {
    {"cut_line", after_snapshot("{\"change\":\"published\"\n"), "change 1: not JSON"},
    {"not_an_object", after_snapshot("[]\n"), "change 1: not a change"},
    {"unknown_change", after_snapshot(R"({"change":"renamed","handle":"sub_a"})" "\n"),
     "change 1: unknown change \"renamed\""},
    {"unknown_subscription", after_snapshot(R"({"change":"published","handle":"sub_a","events":[1]})" "\n"),
     "change 1: subscription \"sub_a\" does not exist"},
    {"too_few_events_to_seal",
     after_snapshot(encode_change(Created{"sub_a", 1}) +
                    R"({"change":"sealed","handle":"sub_a","batch_id":"b","count":1,"acknowledged":false})" "\n"),
     "change 2: subscription \"sub_a\" has too few events to seal"},
};

INSTANTIATE_TEST_SUITE_P(Journals, DamagedStateTest, ::testing::ValuesIn(kDamagedJournalCases), test::row_name);

class StateFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A row's test is named "Test/row": one folder, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    directory = std::filesystem::temp_directory_path() /
                ("devserver-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
    // A run that died before TearDown leaves its directory behind, and the same seed leads to the
    // same name, so old files have to go first.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    path = directory / "state.json";
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  // Reads in binary mode, so that no line ends are translated and two results can be compared byte
  // by byte. A file that cannot be opened gives an empty string.
  std::string content() const {
    std::ifstream file{path, std::ios::binary};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::filesystem::path directory;
  std::filesystem::path path;
};

TEST_F(StateFileOnDiskTest, AMissingFileIsAnEmptyStart) {
  // The result has two levels: the outer one tells whether loading worked, the inner one whether
  // there was a state to load. A missing file is a success without a state.
  const auto loaded = load_state_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(StateFileOnDiskTest, SavedStateLoadsAgainAndNoTemporaryFileStays) {
  // Saves an empty record first, so that the second save has to replace a file that exists.
  ASSERT_TRUE(save_state_file(path, SubscriptionsRecord{}));
  ASSERT_TRUE(save_state_file(path, sample()));
  const auto loaded = load_state_file(path);
  ASSERT_TRUE(loaded && *loaded);
  expect_same(**loaded, sample());
  // Counts the directory's entries: state.json alone makes 1, a temporary file left beside it
  // would make 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{directory}, {}), 1);
}

TEST_F(StateFileOnDiskTest, ACorruptFileIsRefusedAndLeftAlone) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before content() reads it.
  std::ofstream{path, std::ios::binary} << R"({"format":"quorvalin-devserver state","vers)";
  const std::string before = content();
  const auto loaded = load_state_file(path);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("not JSON")) << loaded.error();
  EXPECT_EQ(content(), before);
}

TEST_F(StateFileOnDiskTest, AFailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(save_state_file(path, sample()));
  const std::string before = content();
  // The temporary file's name is taken by a directory: it cannot be created.
  std::filesystem::create_directory(directory / "state.json.tmp");
  // The refused record is empty and so differs from the sample on disk; had the save touched the
  // file itself, the comparison below would show it.
  EXPECT_FALSE(save_state_file(path, SubscriptionsRecord{}));
  EXPECT_EQ(content(), before);
}

TEST_F(StateFileOnDiskTest, ChangesAppendedToAnOpenFileLoadAgain) {
  // The file stays open for the whole test, while load_state_file reads the same path separately.
  // Each append must therefore have reached the file by the time it returns.
  auto file = StateFile::create(path, SubscriptionsRecord{});
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->append({Created{"sub_a", 1}, Published{"sub_a", json::parse("[1]").as_array()}}));
  EXPECT_FALSE(file->wants_compaction());
  auto loaded = load_state_file(path);
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_EQ((*loaded)->subscriptions.size(), 1u);
  EXPECT_EQ((*loaded)->subscriptions.front().queue, json::parse("[1]"));

  // Compaction writes the loaded state as the new snapshot, and later appends have to land behind
  // it. If they still went to a replaced file, event 2 would be missing and the queue would read
  // [1].
  ASSERT_TRUE(file->compact(**loaded));
  ASSERT_TRUE(file->append({Published{"sub_a", json::parse("[2]").as_array()}}));
  loaded = load_state_file(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->subscriptions.front().queue, json::parse("[1,2]"));
}

#ifndef _WIN32
std::filesystem::path fifo_in(const std::filesystem::path& directory) {
  const auto fifo = directory / "fifo";
  // EXPECT and not ASSERT, because a fatal assertion can only return from a function without a
  // result.
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}

// Ignores its argument and takes it only to match the function pointer type in the rows.
std::filesystem::path device(const std::filesystem::path&) { return "/dev/zero"; }

std::filesystem::path the_directory(const std::filesystem::path& directory) { return directory; }

// Where a path that is no regular file lies, given the test's directory.
using NotRegularCase = test::NamedValue<std::filesystem::path (*)(const std::filesystem::path&)>;

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class NotRegularFileTest : public StateFileOnDiskTest, public ::testing::WithParamInterface<NotRegularCase> {};

// The kind of file has to be settled before reading: opening a fifo that has no writer normally
// blocks, and /dev/zero never reaches an end. A loader that read first would hang here instead of
// failing.
TEST_P(NotRegularFileTest, OnlyRegularFilesAreRead) {
  const auto loaded = load_state_file(GetParam().value(directory));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "not a regular file");
}

INSTANTIATE_TEST_SUITE_P(Paths, NotRegularFileTest,
                         ::testing::Values(NotRegularCase{"fifo", fifo_in}, NotRegularCase{"device", device},
                                           NotRegularCase{"directory", the_directory}),
                         test::row_name);
#endif

}  // namespace
}  // namespace qw::devserver
