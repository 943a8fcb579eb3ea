// What only a server does: many gateways at once, going away and coming back, refusing.
#include "host/store/postgres_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/store/postgres_connection.h"
#include "host/store/schema.h"
#include "host/store/sql_texts.h"
#include "host/store/store.h"
#include "host/store/store_failure.h"
#include "library/platform/kavi_named_obj.h"
#include "tests/e2e/postgres/postgres_server.h"

namespace {

using namespace host::store;
using testing_host::PostgresServer;

ObjectRecord stampOf(std::string name) {
  ObjectRecord object;
  object.type = KaviNamedObj::StampType;
  object.name = std::move(name);
  object.content = "x";
  return object;
}

class Postgres : public ::testing::Test {
 protected:
  std::string location_ = PostgresServer::shared().makeDatabase();
};

TEST_F(Postgres, IsMadeByItsLocation) {
  StoreStatus status;
  const std::unique_ptr<Database> store = makeStore(location_, status);
  ASSERT_NE(store, nullptr) << status.text;
  EXPECT_TRUE(store->prepare().ok());
}

TEST_F(Postgres, SaysThatALocationIsNone) {
  for (const std::string text :
       {"postgres://[::1/x", "postgresql://h/d?secret=hunter2", "postgresql://%zz/"}) {
    StoreStatus status;
    EXPECT_EQ(makeStore(text, status), nullptr) << text;
    EXPECT_EQ(status.error, StoreError::InvalidArgument) << text;
    EXPECT_EQ(status.text.find("hunter2"), std::string::npos) << status.text;
  }
}

TEST_F(Postgres, NeverShowsAPassword) {
  PostgresStore store("postgresql://kavi:hunter2@127.0.0.1:1/none?connect_timeout=2");
  const StoreStatus status = store.prepare();
  EXPECT_EQ(status.error, StoreError::Unavailable);
  EXPECT_EQ(status.text.find("hunter2"), std::string::npos) << status.text;
  EXPECT_NE(status.text.find("postgresql://127.0.0.1:1/none"), std::string::npos) << status.text;
}

TEST_F(Postgres, KeepsRowsForTheNextProcess) {
  std::uint32_t id = 0;
  ASSERT_TRUE(PostgresStore(location_).addObject(stampOf("a"), {"x", 1}, id).ok());
  ObjectRecord object;
  ASSERT_TRUE(PostgresStore(location_).findObject(id, object).ok());
  EXPECT_EQ(object.name, "a");
}

TEST_F(Postgres, RefusesTheDatabaseOfAnotherProgram) {
  PostgresConnection(location_, 1000).execute("CREATE TABLE bookmarks (url TEXT)");
  PostgresStore store(location_);
  EXPECT_EQ(store.prepare().error, StoreError::Damaged);
}

TEST_F(Postgres, RefusesAStoreFromTheFuture) {
  ASSERT_TRUE(PostgresStore(location_).prepare().ok());
  PostgresConnection(location_, 1000).execute("UPDATE kavi_schema SET version = 99");
  EXPECT_EQ(PostgresStore(location_).prepare().error, StoreError::TooNew);
}

TEST_F(Postgres, GivesOlderRulesTheAnswerThatTheyAlwaysHad) {
  {
    PostgresConnection connection(location_, 1000);
    migrate(connection, schemaSteps().first(2));
    connection.execute(
        "INSERT INTO rule (id, name, position, enabled, condition) "
        "VALUES (5, 'a', 2, 1, 'b'), (9, 'c', 1, 0, 'd')");
  }
  PolicyRecord policy;
  const StoreStatus status = PostgresStore(location_).readPolicy(policy);
  ASSERT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(policy.rules,
            (std::vector<RuleRecord>{{9, "c", 1, false, "d", {}}, {5, "a", 2, true, "b", {}}}));
  EXPECT_EQ(policy.rules[0].verdict, RuleVerdict());
}

TEST_F(Postgres, BringsNamesUnderAnIndexOfDigests) {
  PostgresConnection connection(location_, 1000);
  migrate(connection, schemaSteps().first(3));
  connection.execute(
      "INSERT INTO named_object (id, owner, type, name, content, built_in, created_at, changed_at) "
      "VALUES (7, 1, 2, '\\x61', '\\x62', 0, 0, 0)");
  migrate(connection, schemaSteps());
  EXPECT_EQ(versionOf(connection, schemaSteps()), std::ssize(schemaSteps()));
  const auto add = [&](const std::string& id, const std::string& name) {
    connection.execute(
        "INSERT INTO named_object (id, owner, type, name, content, built_in, created_at, "
        "changed_at) VALUES (" +
        id + ", 1, 2, " + name + ", '\\x62', 0, 0, 0)");
  };
  EXPECT_THROW(add("8", "'\\x61'"), StoreFailure);
  // 32,000 bytes that do not pack.
  EXPECT_NO_THROW(
      add("9", "(SELECT string_agg(sha256(int4send(i)), '') FROM generate_series(1, 1000) AS i)"));
  connection.execute("SET enable_seqscan = off");
  const std::string explained = std::string("EXPLAIN ") + sql::kFindObjectName;
  Query plan(connection, explained.c_str());
  plan.bind(1).bind(2).bind("a");
  std::string text;
  while (plan.next()) text += plan.bytes(0) + "\n";
  EXPECT_NE(text.find("named_object_name"), std::string::npos) << text;
}

TEST_F(Postgres, SaysInItsOwnWordsThatAPathIsTooLong) {
  PostgresStore store(location_);
  std::mt19937 random(1);
  IndexEntry entry;
  while (entry.path.size() < 10'000) entry.path += static_cast<char>(random() & 0xFF);
  std::int64_t row = 0;
  const StoreStatus status = store.addEntry(entry, nullptr, row);
  EXPECT_EQ(status.error, StoreError::InvalidArgument);
  EXPECT_NE(status.text.find("larger than the server takes"), std::string::npos) << status.text;
  EXPECT_EQ(status.text.find("btree"), std::string::npos) << status.text;
}

TEST_F(Postgres, IsNeitherMadeNorBroughtForwardForWhoMayNot) {
  PostgresOptions options;
  options.upkeep = Upkeep::Refuse;
  std::int64_t revision = -1;
  PostgresConnection connection(location_, 1000);
  EXPECT_EQ(PostgresStore(location_, options).readRevision(revision).error,
            StoreError::Unavailable);
  EXPECT_EQ(connection.countTables(), 0);
  migrate(connection, schemaSteps().first(2));
  EXPECT_EQ(PostgresStore(location_, options).readRevision(revision).error,
            StoreError::Unavailable);
  ASSERT_TRUE(PostgresStore(location_).prepare().ok());
  EXPECT_TRUE(PostgresStore(location_, options).readRevision(revision).ok());
}

TEST_F(Postgres, IsMadeOnceByManyAtOnce) {
  std::atomic<int> ready = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      PostgresStore store(location_);
      if (store.prepare().ok()) ++ready;
    });
  }
  threads.clear();
  EXPECT_EQ(ready, 8);
}

TEST_F(Postgres, LosesNoChangeAmongManyGateways) {
  constexpr int kGateways = 8;
  constexpr int kEach = 25;
  std::vector<std::set<std::uint32_t>> ids(kGateways);
  std::vector<std::jthread> threads;
  for (int gateway = 0; gateway < kGateways; ++gateway) {
    threads.emplace_back([&, gateway] {
      PostgresStore store(location_);
      for (int i = 0; i < kEach; ++i) {
        std::uint32_t id = 0;
        const std::string name = std::to_string(gateway) + "." + std::to_string(i);
        const StoreStatus status = store.addObject(stampOf(name), {"x", 1}, id);
        EXPECT_TRUE(status.ok()) << status.text;
        ids[static_cast<std::size_t>(gateway)].insert(id);
      }
    });
  }
  threads.clear();
  std::set<std::uint32_t> all;
  for (const auto& own : ids) all.insert(own.begin(), own.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kGateways * kEach));
  std::int64_t revision = 0;
  ASSERT_TRUE(PostgresStore(location_).readRevision(revision).ok());
  EXPECT_EQ(revision, kGateways * kEach);
}

TEST_F(Postgres, LetsOneOfManyGatewaysBeginAnEffect) {
  constexpr int kGateways = 8;
  EffectKey key;
  key.effect.fill(7);
  std::atomic<int> begun = 0;
  std::vector<std::jthread> threads;
  for (int gateway = 0; gateway < kGateways; ++gateway) {
    threads.emplace_back([&, gateway] {
      PostgresStore store(location_);
      EffectAnswer answer;
      const StoreStatus status =
          store.beginEffect(key, {std::to_string(gateway), 1000, 60, {}}, answer);
      EXPECT_TRUE(status.ok()) << status.text;
      if (answer.state == EffectState::Begun) ++begun;
    });
  }
  threads.clear();
  EXPECT_EQ(begun, 1);
}

TEST_F(Postgres, SaysThatOthersKeepItLockedForTooLong) {
  PostgresStore store(location_, PostgresOptions{50});
  ASSERT_TRUE(store.prepare().ok());
  PostgresConnection other(location_, 1000);
  other.begin(TransactionMode::Write);
  other.execute("UPDATE policy_state SET revision = revision");
  std::uint32_t id = 0;
  EXPECT_EQ(store.addObject(stampOf("a"), {"x", 1}, id).error, StoreError::Busy);
  other.rollback();
  EXPECT_TRUE(store.addObject(stampOf("a"), {"x", 1}, id).ok());
}

TEST(PostgresRestart, IsAClearErrorAndThenOver) {
  PostgresServer server;
  PostgresStore store(server.makeDatabase());
  std::uint32_t id = 0;
  ASSERT_TRUE(store.addObject(stampOf("a"), {"x", 1}, id).ok());

  server.stopAtOnce();
  ObjectRecord object;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const StoreStatus away = store.findObject(id, object);
    EXPECT_EQ(away.error, StoreError::Unavailable) << away.text;
    EXPECT_FALSE(away.isUncertain);
    EXPECT_FALSE(away.text.empty());
  }
  server.start();
  const StoreStatus back = store.findObject(id, object);
  EXPECT_TRUE(back.ok()) << back.text;
  EXPECT_EQ(object.name, "a");
}

TEST(PostgresRestart, IsNoErrorWhenNobodyAskedMeanwhile) {
  PostgresServer server;
  PostgresStore store(server.makeDatabase());
  std::uint32_t id = 0;
  ASSERT_TRUE(store.addObject(stampOf("a"), {"x", 1}, id).ok());
  server.stopAtOnce();
  server.start();
  const StoreStatus status = store.addObject(stampOf("b"), {"x", 1}, id);
  EXPECT_TRUE(status.ok()) << status.text;
}

// Stops the server's processes that serve `database`; they go on with this object's end.
class Stall {
 public:
  explicit Stall(const std::string& location) {
    PostgresConnection other(location, 1000);
    Query query(other,
                "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                "pid <> pg_backend_pid()");
    while (query.next()) pids_.push_back(static_cast<pid_t>(query.number(0)));
    for (const pid_t pid : pids_) EXPECT_EQ(::kill(pid, SIGSTOP), 0);
  }
  ~Stall() {
    for (const pid_t pid : pids_) ::kill(pid, SIGCONT);
  }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

TEST_F(Postgres, GivesUpOnAServerThatDoesNotAnswer) {
  PostgresOptions options;
  options.patience = std::chrono::milliseconds(400);
  PostgresStore store(location_, options);
  std::uint32_t id = 0;
  ASSERT_TRUE(store.addObject(stampOf("a"), {"x", 1}, id).ok());
  {
    const Stall stall(location_);
    ASSERT_EQ(stall.size(), 1u);
    ObjectRecord object;
    const StoreStatus status = store.findObject(id, object);
    EXPECT_EQ(status.error, StoreError::Unavailable);
    EXPECT_NE(status.text.find("no answer within 1 s"), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("check that the server runs"), std::string::npos) << status.text;
    // The server as a whole is fine: the next one is served on a connection of its own.
    EXPECT_TRUE(store.findObject(id, object).ok());
  }
}

TEST_F(Postgres, GivesUpOnWhatAcceptsAndSaysNothing) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  PostgresStore store("postgresql://kavi@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                      "/x?connect_timeout=2");
  const StoreStatus status = store.prepare();
  EXPECT_EQ(status.error, StoreError::Unavailable);
  EXPECT_NE(status.text.find("timeout expired"), std::string::npos) << status.text;
  ::close(listener);
}

TEST_F(Postgres, SaysThatACommitMayHaveBeenMade) {
  ASSERT_TRUE(PostgresStore(location_).prepare().ok());
  PostgresConnection connection(location_, 1000);
  connection.begin(TransactionMode::Write);
  connection.execute("UPDATE policy_state SET revision = revision + 1");
  PostgresConnection(location_, 1000)
      .execute(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
          "datname = current_database() AND pid <> pg_backend_pid()");
  try {
    connection.commit();
    ADD_FAILURE() << "the server had gone";
  } catch (const StoreFailure& failure) {
    EXPECT_EQ(failure.error(), StoreError::Unavailable);
    EXPECT_TRUE(failure.isUncertain());
    EXPECT_NE(std::string(failure.what()).find("is unknown"), std::string::npos) << failure.what();
  }
}

TEST(PostgresErrors, AreToldApart) {
  const std::pair<const char*, StoreError> cases[] = {{"53100", StoreError::Full},
                                                      {"53300", StoreError::Busy},
                                                      {"55P03", StoreError::Busy},
                                                      {"40001", StoreError::Busy},
                                                      {"42501", StoreError::Permission},
                                                      {"28P01", StoreError::Permission},
                                                      {"25006", StoreError::ReadOnly},
                                                      {"58030", StoreError::InputOutput},
                                                      {"XX001", StoreError::Damaged},
                                                      {"42P01", StoreError::Damaged},
                                                      {"08006", StoreError::Unavailable},
                                                      {"57P01", StoreError::Unavailable},
                                                      {"3D000", StoreError::Unavailable},
                                                      {"53200", StoreError::Unavailable},
                                                      {"23505", StoreError::Conflict},
                                                      {"22021", StoreError::InvalidArgument},
                                                      {"54000", StoreError::InvalidArgument},
                                                      {"", StoreError::Unavailable},
                                                      {"P0001", StoreError::Internal}};
  for (const auto& [code, error] : cases) EXPECT_EQ(postgresErrorOf(code), error) << code;
}

}  // namespace
