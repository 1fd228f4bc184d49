/*
 * Checks two records kept in a workspace's Metadata folder, the device identity and the cloud
 * session, along with the secret stores that hold the session's token. The file tests run in a
 * workspace built under a temporary root and compare exact bytes and error texts. A session is
 * split on save: the token goes to the secret store and the rest to cloud-session.json, and
 * reading joins the two again. Tests on the real keyring share one daemon, so they clear its token
 * before and after. Asynchronous answers arrive on the thread-default GLib main context of the
 * call, which the test must iterate itself.
 */
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <regex>

#include "account/cloud_session.hpp"
#include "account/device_identity.hpp"
#include "account/desktop_secret_store.hpp"
#include "account/secret_store.hpp"
#include "base/fs.hpp"
#include "memory_secret_store.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

using test::read_bytes;
using test::write_bytes;

// Keeps the machine's own COMPUTERNAME and HOSTNAME out of the tests, because a new identity takes
// its device name from them, and puts them back afterwards.
class DeviceIdentityTest : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    // The values must be read before the two unsetenv calls below, or TearDown would have nothing
    // to put back.
    saved_computer_ = getenv_or_null("COMPUTERNAME");
    saved_host_ = getenv_or_null("HOSTNAME");
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
    path_ = root_ + "/Metadata/device.json";
  }
  void TearDown() override {
    restore("COMPUTERNAME", saved_computer_);
    restore("HOSTNAME", saved_host_);
    TempRoot::TearDown();
  }
  // Tells an unset variable (nullopt) from one set to an empty string. The text is copied because
  // a later setenv or unsetenv may invalidate the pointer from getenv.
  static std::optional<std::string> getenv_or_null(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  // The inverse of getenv_or_null: nullopt unsets the variable, while an empty string sets it to
  // empty. The name test also uses it to arrange its cases.
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1); else unsetenv(name);
  }
  std::optional<std::string> saved_computer_, saved_host_;
  std::string path_;
};

TEST_F(DeviceIdentityTest, MadeOnceWithTheFileLayoutAndReturnedEverAfter) {
  // The name holds a two-byte UTF-8 letter and double quotes. The file must keep the letter as raw
  // bytes and escape only the quotes.
  setenv("HOSTNAME", "studio-\xC3\xA9\"q\"", 1);
  const auto first = get_device_identity(root_);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The form of a random UUID in lower case: the third group starts with the version digit 4, the
  // fourth with one of the variant digits 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  ASSERT_TRUE(first->deviceId.starts_with("mow-"));
  // The prefix "mow-" has 4 characters and the UUID 36, which makes 40. The key below has a prefix
  // of 20, so 20 + 36 = 56.
  EXPECT_EQ(first->deviceId.size(), 40u);
  EXPECT_TRUE(std::regex_match(first->deviceId.substr(4), uuid));
  ASSERT_TRUE(first->devicePublicKey.starts_with("mirovane-device-key-"));
  EXPECT_EQ(first->devicePublicKey.size(), 56u);
  EXPECT_TRUE(std::regex_match(first->devicePublicKey.substr(20), uuid));
  // The id and the key must come from two separate UUIDs, not from one used twice.
  EXPECT_NE(first->deviceId.substr(4), first->devicePublicKey.substr(20));
  EXPECT_EQ(read_bytes(path_), "{\n  \"deviceId\": \"" + first->deviceId +
                                   "\",\n  \"deviceName\": \"studio-\xC3\xA9\\\"q\\\"\",\n  \"devicePublicKey\": \"" +
                                   first->devicePublicKey + "\"\n}");

  // The inode and the modification time together show that the second call wrote nothing:
  // replacing the file by a rename would change the inode, writing in place would change the time.
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  const auto second = get_device_identity(root_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(json::compact(to_record(*second)), json::compact(to_record(*first)));
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // umask can be read only by setting it, so the lambda sets 0 and puts the old mask back at once.
  // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(before.st_mode & 0777, 0666 & ~[] { const mode_t m = umask(0); umask(m); return m; }());
}

// COMPUTERNAME wins over HOSTNAME whenever it is set, even to an empty string. A value that is not
// UTF-8 is passed over, spaces are kept, and a fixed name serves when neither variable is set.
TEST_F(DeviceIdentityTest, NameComesFromTheEnvironment) {
  struct Case {
    const char* computer;
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "build-host", "build-host"},
      {"WORKSTATION", "build-host", "WORKSTATION"},
      {"", "build-host", ""},
      {nullptr, nullptr, "Mirovane Offline Workspace"},
      {"\xFF\xFE", "fallback-host", "fallback-host"},
      {nullptr, "  spaced  ", "  spaced  "},
  };
  for (const auto& c : cases) {
    restore("COMPUTERNAME", c.computer ? std::optional<std::string>(c.computer) : std::nullopt);
    restore("HOSTNAME", c.host ? std::optional<std::string>(c.host) : std::nullopt);
    EXPECT_EQ(new_device_identity().deviceName, c.expected);
  }
}

// A stored identity is not judged by its content: an empty deviceId is accepted, the keys may come
// in another order, and an unknown key is ignored. The record still prints its fields in their
// fixed order.
TEST_F(DeviceIdentityTest, StoredFileIsTakenAsItIs) {
  write_bytes(path_, " {\"devicePublicKey\": \"k\", \"extra\": [1, {\"x\": null}], \"deviceId\": \"\", \"deviceName\": \"n\"}\n");
  const auto identity = get_device_identity(root_);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(json::compact(to_record(*identity)), R"({"deviceId":"","deviceName":"n","devicePublicKey":"k"})");
  // Reading must not rewrite the file, so the key that the record does not carry is still there.
  EXPECT_NE(read_bytes(path_).find("extra"), std::string::npos);
}

// A file that cannot be read gives an error and is never replaced by a new identity, which would
// silently give the device another id.
TEST_F(DeviceIdentityTest, UnreadableFileFailsWithTheReaderTextAndIsKept) {
  // Columns count from 1 and point at the last character read. In the second case the closing
  // brace is character 33, where the missing key becomes certain; in the third, the repeated key
  // ends at 16 + 10 = 26. The bytes that are not UTF-8 are refused with a text that has no
  // position.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"deviceId\":\"a\",\"deviceName\":\"b\"}", "missing field `devicePublicKey` at line 1 column 33"},
      {"{\"deviceId\":\"a\",\"deviceId\":\"b\"}", "duplicate field `deviceId` at line 1 column 26"},
      {"{\"deviceId\":\"a\",\"deviceName\":5,\"devicePublicKey\":\"c\"}",
       "invalid type: integer `5`, expected a string at line 1 column 30"},
      {"{\"deviceId\":\"a\",\n \"deviceName\":null}", "invalid type: null, expected a string at line 2 column 18"},
      {"{\"deviceId\":\"a\",\"deviceName\":\"b\",\"devicePublicKey\":\"c\"} {}", "trailing characters at line 1 column 57"},
      {"[\"a\",\"b\",\"c\"]", "invalid type: sequence, expected struct DeviceIdentity at line 1 column 0"},
      {"{\"deviceId\":\"caf\xE9\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, error] : cases) {
    write_bytes(path_, text);
    const auto identity = get_device_identity(root_);
    ASSERT_FALSE(identity.has_value()) << text;
    EXPECT_EQ(identity.error(), error);
    // The bytes are compared after the failed call, so neither a repair nor a truncation would
    // pass.
    EXPECT_EQ(read_bytes(path_), text);
  }
}

TEST_F(DeviceIdentityTest, FolderInItsPlaceAndWriteFailures) {
  // A folder at the file's path exists but cannot be read as a file, so the call must report that
  // instead of making a new identity.
  test::make_dirs(path_);
  EXPECT_EQ(get_device_identity(root_).error(), "Is a directory (os error 21)");
  test::remove_tree(path_);
  // The hook is asked before a file operation with its name: a nonzero return is the errno to fail
  // with, 0 lets the operation go on. Here each write reports a full disk.
  fs::testing::set_fault_hook([](std::string_view op, const std::string&) { return op == "write" ? ENOSPC : 0; });
  EXPECT_EQ(get_device_identity(root_).error(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(test::names_in(root_ + "/Metadata"), std::vector<std::string>{}) << "no temporary file is left";
  fs::testing::set_fault_hook(nullptr);
  // With the hook gone the same call succeeds, so the earlier failure left nothing behind that
  // blocks a retry.
  EXPECT_TRUE(get_device_identity(root_).has_value());
}

// The session store against the real Secret Service of the test session: the keyring's own
// tests. (Tests of everything else use the store in memory.)
class CloudSessionTest : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    // The temporary root is new for each test but the keyring is not: a token left by an earlier
    // test would turn up in this one.
    secrets_.clear_token();
    path_ = root_ + "/Metadata/cloud-session.json";
  }
  void TearDown() override {
    secrets_.clear_token();
    TempRoot::TearDown();
  }
  // A session whose JSON objects have their keys out of order, so that the sorting on output
  // shows, and whose savedAt of 0 must be replaced by the clock on save.
  static CloudSession sample() {
    CloudSession s;
    s.baseUrl = "https://portal.mirovane.example";
    s.offlineToken = "tok-\xC3\xA9-secret";
    s.user = json::parse(R"({"name":"Ana","id":"u1","email":"ana@mirovane.example"})").value();
    s.account = json::parse(R"({"mirovaneEmail":"ana@mirovane.example"})").value();
    s.device = json::Value::object();
    s.mailAccounts = json::Value::array();
    s.services = json::parse(R"({"z":[3,{"b":1,"a":2}],"a":null})").value();
    s.savedAt = 0;
    return s;
  }
  DesktopSecretStore secrets_;
  std::string path_;
};

// The session's own fields keep a fixed order in the file, while keys inside the free JSON values
// are sorted. The returned record carries the token; the file must not.
TEST_F(CloudSessionTest, SaveKeepsTheTokenInTheStoreAndTheRestInTheFile) {
  test::set_fixed_clock(1700000000);
  const auto saved = save_cloud_session(root_, secrets_, sample());
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->savedAt, 1700000000u);
  EXPECT_EQ(read_bytes(path_),
            "{\n"
            "  \"baseUrl\": \"https://portal.mirovane.example\",\n"
            "  \"user\": {\n"
            "    \"email\": \"ana@mirovane.example\",\n"
            "    \"id\": \"u1\",\n"
            "    \"name\": \"Ana\"\n"
            "  },\n"
            "  \"account\": {\n"
            "    \"mirovaneEmail\": \"ana@mirovane.example\"\n"
            "  },\n"
            "  \"device\": {},\n"
            "  \"mailAccounts\": [],\n"
            "  \"services\": {\n"
            "    \"a\": null,\n"
            "    \"z\": [\n"
            "      3,\n"
            "      {\n"
            "        \"a\": 2,\n"
            "        \"b\": 1\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"savedAt\": 1700000000\n"
            "}");
  EXPECT_EQ(secrets_.lookup_token(), std::optional<std::string>("tok-\xC3\xA9-secret"));

  // The result has two layers: the outer one fails when the file cannot be read, the inner one is
  // empty when there is no session.
  const auto loaded = read_cloud_session(root_, secrets_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(json::compact(to_record(**loaded)), json::compact(to_record(*saved)));
  EXPECT_EQ(json::compact(to_record(*saved)),
            "{\"baseUrl\":\"https://portal.mirovane.example\",\"offlineToken\":\"tok-\xC3\xA9-secret\","
            "\"user\":{\"email\":\"ana@mirovane.example\",\"id\":\"u1\",\"name\":\"Ana\"},"
            "\"account\":{\"mirovaneEmail\":\"ana@mirovane.example\"},\"device\":{},\"mailAccounts\":[],"
            "\"services\":{\"a\":null,\"z\":[3,{\"a\":2,\"b\":1}]},\"savedAt\":1700000000}");

  // The sample again has savedAt 0, so the later time can come only from the clock.
  test::set_fixed_clock(1700000005);
  EXPECT_EQ(save_cloud_session(root_, secrets_, sample())->savedAt, 1700000005u);
}

// A file that still holds its token can be read as it is. Reading moves nothing; the next save
// does.
TEST_F(CloudSessionTest, TokenInTheFileLoadsAndMovesToTheStoreOnSave) {
  write_bytes(path_, R"({"savedAt":7,"services":{},"mailAccounts":[{"address":"a@mirovane.example"}],"device":null,
    "account":{},"user":{},"offlineToken":"file-token","baseUrl":"u","legacy":true})");
  auto loaded = read_cloud_session(root_, secrets_);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << (loaded ? "" : loaded.error());
  EXPECT_EQ((*loaded)->offlineToken, "file-token");
  EXPECT_EQ((*loaded)->savedAt, 7u);
  // The token came from the file alone: the lookup finds the store still empty after the read.
  EXPECT_FALSE(secrets_.lookup_token().has_value());

  // The save writes the file anew from the record, so the token and the unknown key "legacy" both
  // disappear from it.
  ASSERT_TRUE(save_cloud_session(root_, secrets_, **loaded).has_value());
  const std::string text = read_bytes(path_);
  EXPECT_EQ(text.find("offlineToken"), std::string::npos);
  EXPECT_EQ(text.find("legacy"), std::string::npos);
  EXPECT_EQ(text.find("file-token"), std::string::npos);
  EXPECT_EQ(secrets_.lookup_token(), std::optional<std::string>("file-token"));
}

// A session needs both halves. A token without a file and a file without a token each read as "no
// session", which is a successful result and not an error.
TEST_F(CloudSessionTest, NoFileOrNoTokenMeansNoSession) {
  ASSERT_TRUE(secrets_.store_token("orphan").has_value());
  auto loaded = read_cloud_session(root_, secrets_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());

  secrets_.clear_token();
  write_bytes(path_, R"({"baseUrl":"u","user":{},"account":{},"device":{},"mailAccounts":[],"services":{},"savedAt":1})");
  loaded = read_cloud_session(root_, secrets_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

// After a clear both halves are gone, and the read reports absence without an error.
TEST_F(CloudSessionTest, ClearRemovesFileAndToken) {
  ASSERT_TRUE(save_cloud_session(root_, secrets_, sample()).has_value());
  ASSERT_TRUE(clear_cloud_session(root_, secrets_).has_value());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(secrets_.lookup_token().has_value());
  EXPECT_FALSE(read_cloud_session(root_, secrets_)->has_value());
  // Clearing again is no error.
  EXPECT_TRUE(clear_cloud_session(root_, secrets_).has_value());
}

// Every snapshot looks the token up: a lookup must hold on to nothing. (libsecret's own lookup
// kept about 1.3 KB per call, which a long session turned into megabytes.)
TEST_F(CloudSessionTest, LookupsHoldNoMemory) {
#if defined(MIROVANE_SANITIZED_ROOMS)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#else
  // The length is given because the token has a NUL inside: without it the string would end after
  // "tok". All 9 bytes must come back (3 letters, the NUL, "en-" and the two bytes of the last
  // letter).
  const std::string token("tok\0en-\xC3\xA9", 9);
  ASSERT_TRUE(secrets_.store_token(token).has_value());
  // Adds the heap bytes in use to those in separately mapped blocks, so that large allocations are
  // counted too.
  const auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // Warm-up: caches and other things allocated once are in place before the baseline is taken, so
  // they do not count as growth.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(secrets_.lookup_token(), token);
  const std::size_t before = in_use();
  int wrong = 0;
  for (int i = 0; i < 4000; ++i) wrong += secrets_.lookup_token() != token;
  const std::size_t after = in_use();
  EXPECT_EQ(wrong, 0);
  // 256 KiB over 4000 lookups allows about 65 bytes each. A loss of 1.3 KB per call would come to
  // about 5 MB, far over the limit.
  EXPECT_LT(after, before + 256 * 1024) << "grew by " << (after - before) << " bytes over 4000 lookups";
#endif
}

// The process that answers for the Secret Service on the session bus (the test session's
// gnome-keyring-daemon), or 0.
pid_t secret_service_process() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  // Asks the bus daemon itself which process owns the name. The call takes over the floating
  // variant made for its arguments, so only the reply and the connection need an unref here.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  // There is no reply when nobody owns the name, or when the call fails for another reason.
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Stops the keyring daemon; it runs again when this goes.
struct StoppedKeyring {
  pid_t pid = secret_service_process();
  // Relies on pid being declared, and so initialized, first. The test for pid > 0 matters because
  // kill with 0 would stop the test's own process group.
  bool stopped = pid > 0 && ::kill(pid, SIGSTOP) == 0;
  // Runs on an early return from a failed ASSERT too. A daemon left stopped would hold up each
  // later test that needs the keyring.
  ~StoppedKeyring() { resume(); }
  void resume() {
    // The exchange clears the flag first, so an explicit resume followed by the destructor sends
    // one signal, not two.
    if (std::exchange(stopped, false)) ::kill(pid, SIGCONT);
  }
};

// How long a lookup may take once the keyring runs again: it first answers the calls given up
// meanwhile. Far above what a loaded two-core machine takes, far below the test's limit.
constexpr std::chrono::seconds kPatient{30};

// A keyring daemon that is stopped never answers: lookups give up after their limit instead of
// D-Bus's 25 seconds, their calls are cancelled rather than left waiting, the session reads as
// absent meanwhile, and lookups work again once it runs.
TEST_F(CloudSessionTest, AStoppedKeyringHoldsALookupOnlyForItsLimit) {
  // The save and a first read must come before the stop, since both need the keyring's answer.
  // They also prove that the later absence is due to the stopped daemon.
  ASSERT_TRUE(save_cloud_session(root_, secrets_, sample()).has_value());
  ASSERT_TRUE(read_cloud_session(root_, secrets_)->has_value());
  StoppedKeyring keyring;
  ASSERT_TRUE(keyring.stopped);
  const DesktopSecretStore bounded({.lookup = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  const auto during = read_cloud_session(root_, bounded);
  // 300 ms asked for; 15 s is far below D-Bus's 25 s and far above any loaded machine's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_TRUE(during.has_value()) << during.error();
  // An unanswered lookup is no error to the reader of the session: it sees a session that is not
  // there.
  EXPECT_FALSE(during->has_value());
  // Its call has ended though the keyring still sleeps: it was cancelled at the limit.
  EXPECT_EQ(bounded.pending(), 0u);
  EXPECT_FALSE(bounded.lookup_token().has_value());
  // Two lookups went unanswered: the one inside read_cloud_session and the direct one just above.
  EXPECT_EQ(bounded.lookups_unanswered(), 2u);
  keyring.resume();
  // A separate store with a longer limit, because the daemon first has to work through its backlog
  // and 300 ms might not be enough.
  const DesktopSecretStore patient({.lookup = kPatient});
  EXPECT_EQ(patient.lookup_token(), std::optional<std::string>("tok-\xC3\xA9-secret"));
  EXPECT_EQ(patient.lookups_unanswered(), 0u);
}

// The window's way: the call returns at once, and the answer comes on the main context of the
// call when the limit passes, told to the listener first. A store that goes meanwhile answers
// nothing and lets its caller's callback go.
TEST_F(CloudSessionTest, AStoppedKeyringAnswersAnAsynchronousLookupLaterOnItsContext) {
  // Stored while the daemon still runs, so that the last lookup has something to find.
  ASSERT_TRUE(secrets_.store_token("tok-async").has_value());
  GMainContext* own = g_main_context_new();
  // From here on, calls made in this thread answer on this context. Nothing runs it except the
  // loops below, so the test decides when an answer can arrive.
  g_main_context_push_thread_default(own);
  {
    StoppedKeyring keyring;
    ASSERT_TRUE(keyring.stopped);
    DesktopSecretStore bounded({.lookup = std::chrono::milliseconds(300)});
    std::optional<SecretLookup> found;
    int told = 0;
    // One counter checks both number and order: a call before the answer adds 1, a call after it
    // adds 100. Only a single call in the right order gives 1.
    bounded.set_unanswered_listener([&] { told += found ? 100 : 1; });
    bounded.lookup_token_async([&found](SecretLookup lookup) { found = std::move(lookup); });
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(bounded.pending(), 1u);
    while (!found || bounded.pending() > 0) g_main_context_iteration(own, TRUE);
    EXPECT_TRUE(found->unanswered);
    EXPECT_FALSE(found->secret.has_value());
    EXPECT_EQ(told, 1) << "told once, before the answer";

    auto going = std::make_unique<DesktopSecretStore>(SecretLimits{.lookup = std::chrono::milliseconds(300)});
    bool answered = false;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> callback_alive = held;
    // The callback now holds the sole shared pointer, so the weak pointer expires exactly when the
    // store destroys the callback.
    going->lookup_token_async([&answered, held = std::move(held)](SecretLookup) { answered = true; });
    going.reset();
    EXPECT_TRUE(callback_alive.expired());
    keyring.resume();
    // The replies of the calls cancelled come on this context meanwhile; none answers anyone.
    const DesktopSecretStore patient({.lookup = kPatient});
    std::optional<SecretLookup> again;
    patient.lookup_token_async([&again](SecretLookup lookup) { again = std::move(lookup); });
    while (!again || patient.pending() > 0) g_main_context_iteration(own, TRUE);
    EXPECT_EQ(again->secret, std::optional<std::string>("tok-async"));
    // Checked after the context has run, which gave a late reply to the destroyed store its chance
    // to reach the callback.
    EXPECT_FALSE(answered);
  }
  // The inner block has ended by now, so the stores are gone and the daemon runs again before
  // their context is popped and released.
  g_main_context_pop_thread_default(own);
  g_main_context_unref(own);
}

// A clear that fails on the file must leave the token too: the user stays signed in with both
// halves instead of keeping a file whose token is lost.
TEST_F(CloudSessionTest, ClearThatCannotRemoveTheFileKeepsTheToken) {
  ASSERT_TRUE(save_cloud_session(root_, secrets_, sample()).has_value());
  fs::testing::set_fault_hook([](std::string_view op, const std::string&) { return op == "unlink" ? EACCES : 0; });
  EXPECT_EQ(clear_cloud_session(root_, secrets_).error(), "Permission denied (os error 13)");
  EXPECT_TRUE(secrets_.lookup_token().has_value());
}

// In the first case the text before the number has 92 characters, so "-1" ends at column 94. A
// wrong number or string is reported at its end, a wrong container just before its opening
// bracket. Columns count characters, not bytes: in the last case the closing quote is character 31
// but byte 32.
TEST_F(CloudSessionTest, BadFilesFailWithTheReaderTextAndSaveReplacesThem) {
  const std::string valid_tail = R"("user":{},"account":{},"device":{},"mailAccounts":[],"services":{})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"baseUrl":"u",)" + valid_tail + R"(,"savedAt":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 94"},
      {R"({"baseUrl":"u",)" + valid_tail + R"(,"savedAt":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 95"},
      {R"({"baseUrl":"u",)" + valid_tail + "}", "missing field `savedAt` at line 1 column 82"},
      {R"({"baseUrl":"u","baseUrl":"v"})", "duplicate field `baseUrl` at line 1 column 24"},
      {R"({"baseUrl":"u","mailAccounts":{}})", "invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"baseUrl":"u","offlineToken":7})", "invalid type: integer `7`, expected a string at line 1 column 31"},
      {"{\"baseUrl\":\"u\",\"savedAt\":\"Caf\xC3\xA9\"}", "invalid type: string \"Caf\xC3\xA9\", expected u64 at line 1 column 31"},
  };
  for (const auto& [text, error] : cases) {
    write_bytes(path_, text);
    const auto loaded = read_cloud_session(root_, secrets_);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error(), error);
    EXPECT_EQ(read_bytes(path_), text);
  }
  // The last bad file is still in place, so this shows that a save does not depend on reading what
  // was there.
  ASSERT_TRUE(save_cloud_session(root_, secrets_, sample()).has_value());
  EXPECT_TRUE(read_cloud_session(root_, secrets_)->has_value());
}

// A save either replaces the whole file or leaves it alone: after a failed write the old bytes are
// intact and nothing else lies in Metadata.
TEST_F(CloudSessionTest, FailedFileWriteKeepsTheEarlierContent) {
  ASSERT_TRUE(save_cloud_session(root_, secrets_, sample()).has_value());
  const std::string before = read_bytes(path_);
  fs::testing::set_fault_hook([](std::string_view op, const std::string&) { return op == "write" ? ENOSPC : 0; });
  CloudSession other = sample();
  other.baseUrl = "https://other.mirovane.example";
  EXPECT_EQ(save_cloud_session(root_, secrets_, other).error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_bytes(path_), before);
  EXPECT_EQ(test::names_in(root_ + "/Metadata"), std::vector<std::string>{"cloud-session.json"})
      << "no temporary file is left";
}

// Here the session is read from a value already parsed, so the error texts have no line or column.
// Unlike in the file, offlineToken is required.
TEST(CloudSessionArgument, ReadsTheEightKeysWithTypeTexts) {
  const std::string tail = R"("user":{},"account":{},"device":{},"mailAccounts":[],"services":{})";
  const std::pair<std::string, std::string> cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct CloudSession"},
      {"[]", "invalid type: sequence, expected struct CloudSession"},
      {"null", "invalid type: null, expected struct CloudSession"},
      {"{}", "missing field `baseUrl`"},
      {R"({"baseUrl":"u",)" + tail + R"(,"savedAt":0})", "missing field `offlineToken`"},
      {R"({"baseUrl":5,"offlineToken":"t",)" + tail + R"(,"savedAt":0})", "invalid type: integer `5`, expected a string"},
      {R"({"baseUrl":"u","offlineToken":"t",)" + tail + R"(,"savedAt":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"baseUrl":"u","offlineToken":"t",)" + tail + R"(,"savedAt":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"baseUrl":"u","offlineToken":"t","user":{},"account":{},"device":{},"mailAccounts":{},"services":{},"savedAt":0})",
       "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    const auto result = session_from_value(json::parse(text).value());
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), error);
  }
  // The user, account, device and services values may be of different JSON types, and an unknown
  // key is ignored. The strings, the mailAccounts list and the unsigned savedAt are what the cases
  // above find checked.
  const auto ok = session_from_value(
      json::parse(R"({"baseUrl":"u","offlineToken":"t","user":null,"account":1,"device":"d","mailAccounts":[],"services":[],"savedAt":9,"more":1})")
          .value());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->savedAt, 9u);
  EXPECT_TRUE(ok->user.is_null());
}

// --- What every secret store does, shown with the one in memory ---------------------------

using test::MemorySecretStore;

// Runs `own` until `done()` holds and the store has no call open there.
template <typename Done>
void run_until(GMainContext* own, const SecretStore& store, Done done) {
  while (!done() || store.pending_on(own) > 0) g_main_context_iteration(own, TRUE);
}

// Gives each test a main context of its own as the thread's default, so that answers can be waited
// for there and told apart from work on the global default context.
class SecretStoreCalls : public ::testing::Test {
 protected:
  void SetUp() override { g_main_context_push_thread_default(own_); }
  void TearDown() override {
    // The pop must come before the unref: the context has to be the thread's default still when it
    // is popped.
    g_main_context_pop_thread_default(own_);
    g_main_context_unref(own_);
  }
  GMainContext* own_ = g_main_context_new();
};

TEST_F(SecretStoreCalls, AnswerOnTheContextOfTheCallAndNeverAtOnce) {
  MemorySecretStore store;
  // The outer optional tells whether an answer came at all, the inner result whether the store
  // succeeded.
  std::optional<SecretStore::Stored> stored;
  store.store_token_async("tok", [&](SecretStore::Stored s) { stored = std::move(s); });
  // The callback must not run inside the call, even though the store is in memory and could answer
  // at once.
  EXPECT_FALSE(stored.has_value());
  // The default main context has nothing of it.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(stored.has_value());
  run_until(own_, store, [&] { return stored.has_value(); });
  EXPECT_TRUE(stored->has_value());
  EXPECT_EQ(store.item(std::string(kSessionTokenItem)), std::optional<std::string>("tok"));
  EXPECT_EQ(store.label(std::string(kSessionTokenItem)), "cloud session");
  std::optional<SecretLookup> found;
  store.lookup_token_async([&](SecretLookup l) { found = std::move(l); });
  run_until(own_, store, [&] { return found.has_value(); });
  EXPECT_EQ(found->secret, std::optional<std::string>("tok"));
  EXPECT_FALSE(found->unanswered);
  bool cleared = false;
  store.clear_token_async([&] { cleared = true; });
  run_until(own_, store, [&] { return cleared; });
  EXPECT_FALSE(store.item(std::string(kSessionTokenItem)).has_value());
  EXPECT_EQ(store.pending(), 0u);
}

// A store that never answers: each call gives up at its limit (never before), a lookup is
// counted and told, a store fails with the timeout's words, and the store lets each call go.
TEST_F(SecretStoreCalls, AStoreThatDoesNotAnswerGivesUpAtTheLimit) {
  const auto limit = std::chrono::milliseconds(50);
  MemorySecretStore store({.lookup = limit, .write = limit});
  store.behave(MemorySecretStore::Behaviour::silent);
  int told = 0;
  store.set_unanswered_listener([&] { ++told; });
  // Taken before the call, so the time measured covers the whole limit and the lower bound below
  // holds.
  const auto start = std::chrono::steady_clock::now();
  std::optional<SecretLookup> found;
  store.lookup_token_async([&](SecretLookup l) {
    EXPECT_EQ(told, 1) << "the listener hears first";
    found = std::move(l);
  });
  EXPECT_EQ(store.pending(), 1u);
  run_until(own_, store, [&] { return found.has_value(); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  EXPECT_TRUE(found->unanswered);
  EXPECT_FALSE(found->secret.has_value());
  EXPECT_EQ(store.lookups_unanswered(), 1u);

  // The synchronous forms obey the same limits. A store returns the timeout as an error, while the
  // clear that follows has no result to report.
  EXPECT_EQ(store.store_token("secret"),
            SecretStore::Stored(std::unexpected(
                std::string("Could not store the sign-in token in the desktop secret store: Timeout was reached"))));
  store.clear_token();
  EXPECT_EQ(store.lookup_token(), std::nullopt);
  EXPECT_EQ(store.lookups_unanswered(), 2u);
  EXPECT_EQ(told, 2);
  // The four calls are the asynchronous lookup, the store, the clear and the last lookup. Only the
  // two lookups count as unanswered and reach the listener.
  EXPECT_EQ(store.calls(), 4u);
  EXPECT_EQ(store.pending(), 0u);
  EXPECT_EQ(store.held(), 0u);
}

// A refusal is an answer: a store fails with the refusal's text, a lookup finds nothing, and the
// count of unanswered lookups stays at 0.
TEST_F(SecretStoreCalls, AStoreThatCannotBeReachedRefusesStoresAndHoldsNothing) {
  MemorySecretStore store;
  store.behave(MemorySecretStore::Behaviour::refuse);
  const auto stored = store.store("delivery-mail-password", "mail server password", "mail server password", "pw-123");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "Could not store the mail server password in the desktop secret store: " +
                                std::string(MemorySecretStore::kRefusal));
  EXPECT_EQ(store.lookup("delivery-mail-password"), std::nullopt);
  store.clear("delivery-mail-password");
  EXPECT_EQ(store.lookups_unanswered(), 0u) << "a store that answers no is no store that does not answer";
}

// The answer of a store that has gone is never given, and the caller's callback is let go.
TEST_F(SecretStoreCalls, AStoreThatGoesAnswersNothing) {
  auto store = std::make_unique<MemorySecretStore>();
  // In this mode the call stays open until it is released, so the store is certain to go while the
  // call is still waiting.
  store->behave(MemorySecretStore::Behaviour::hold);
  bool answered = false;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> callback_alive = held;
  store->lookup_token_async([&answered, held = std::move(held)](SecretLookup) { answered = true; });
  EXPECT_EQ(store->held(), 1u);
  store.reset();
  EXPECT_TRUE(callback_alive.expired());
  // Runs whatever is ready without blocking. An answer queued for the destroyed store would show
  // up here.
  while (g_main_context_iteration(own_, FALSE)) {
  }
  EXPECT_FALSE(answered);
}

// The synchronous calls answer on a main context of their own: they need no one to run the
// caller's.
TEST_F(SecretStoreCalls, SynchronousCallsRunOnAContextOfTheirOwn) {
  MemorySecretStore store;
  ASSERT_TRUE(store.store_token("sync").has_value());
  EXPECT_EQ(store.lookup_token(), std::optional<std::string>("sync"));
  // The test never iterates its context. Had the synchronous calls used it, their work would have
  // been run or left there.
  EXPECT_FALSE(g_main_context_pending(own_));
  EXPECT_EQ(store.calls(), 2u);
}

// Run with DBUS_SESSION_BUS_ADDRESS pointing where nothing listens.
class NoSecretStore : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
  }
  DesktopSecretStore secrets_;
};

// The token is stored before the file is written, so a keyring that cannot be reached leaves no
// file without its token.
TEST_F(NoSecretStore, SaveFailsAndChangesNothingOnDisk) {
  CloudSession s;
  s.baseUrl = "u";
  s.offlineToken = "very-secret-token";
  const auto saved = save_cloud_session(root_, secrets_, s);
  ASSERT_FALSE(saved.has_value());
  // Only the start is compared, because the rest of the text comes from the failed connection.
  EXPECT_TRUE(saved.error().starts_with("Could not store the sign-in token in the desktop secret store")) << saved.error();
  // The error text may be shown to the user or logged, so it must not repeat the token.
  EXPECT_EQ(saved.error().find("very-secret-token"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/Metadata/cloud-session.json"));
}

// Without a keyring the stored file reads as signed out and can still be cleared: an unreachable
// store makes neither call fail.
TEST_F(NoSecretStore, FileWithoutTokenReadsAsNoSessionAndClearWorks) {
  const std::string path = root_ + "/Metadata/cloud-session.json";
  write_bytes(path, R"({"baseUrl":"u","user":{},"account":{},"device":{},"mailAccounts":[],"services":{},"savedAt":1})");
  const auto loaded = read_cloud_session(root_, secrets_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(clear_cloud_session(root_, secrets_).has_value());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace mirovane
