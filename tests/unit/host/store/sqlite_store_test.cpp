#include "host/store/sqlite_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/store/schema.h"
#include "host/store/sqlite_connection.h"
#include "library/platform/kavi_named_obj.h"
#include "tests/unit/host/core/cpu_time.h"
#include "tests/unit/host/core/temp_folder.h"

namespace {

using namespace host::store;
using ::testing::AllOf;
using ::testing::HasSubstr;
using testing_host::TempFolder;

IndexEntry entryAt(const std::string& path) {
  IndexEntry entry;
  entry.path = path;
  return entry;
}

bool add(Store& store, const std::string& path) {
  std::int64_t row = 0;
  return store.addEntry(entryAt(path), nullptr, row).ok();
}

bool has(Store& store, const std::string& path) {
  IndexEntry entry;
  return store.findPath(path, entry).ok();
}

unsigned int modeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777u : 0;
}

TEST(SqliteStore, MakesItsFileAndFolderForItsUserOnly) {
  const TempFolder temp;
  const mode_t before = ::umask(0);
  {
    SqliteStore store(temp / "new/deep/store.sqlite");
    EXPECT_FALSE(std::filesystem::exists(temp / "new")) << "nothing is made before the first use";
    ASSERT_TRUE(add(store, "/x"));
    for (const char* name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm"}) {
      EXPECT_EQ(modeOf(temp / "new/deep/" + name), 0600u) << name;
    }
  }
  ::umask(before);
  EXPECT_EQ(modeOf(temp / "new"), 0700u);
  EXPECT_EQ(modeOf(temp / "new/deep"), 0700u);
}

// A store for whoever must not make one: that it is missing has to be seen.
SqliteStore existing(const std::string& path) {
  SqliteOptions options;
  options.upkeep = Upkeep::Refuse;
  return SqliteStore(path, options);
}

TEST(ExistingSqliteStore, IsNeverMade) {
  const TempFolder temp;
  SqliteStore store = existing(temp / "new/store.sqlite");
  std::int64_t revision = -1;
  const StoreStatus status = store.readRevision(revision);
  EXPECT_EQ(status.error, StoreError::Unavailable);
  EXPECT_THAT(status.text, HasSubstr("kavi store init"));
  EXPECT_EQ(revision, -1);
  EXPECT_FALSE(std::filesystem::exists(temp / "new"));
}

TEST(ExistingSqliteStore, IsNotThereOnceItsFileIsGoneAndIsThereAgainWithIt) {
  const TempFolder temp;
  const std::string path = temp / "store.sqlite";
  ASSERT_TRUE(SqliteStore(path).prepare().ok());
  SqliteStore store = existing(path);
  std::int64_t revision = -1;
  ASSERT_TRUE(store.readRevision(revision).ok());
  std::filesystem::rename(path, path + ".away");
  EXPECT_EQ(store.readRevision(revision).error, StoreError::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(path));
  testing_host::writeFile(path, "");
  EXPECT_EQ(store.readRevision(revision).error, StoreError::Unavailable) << "an empty file";
  std::filesystem::rename(path + ".away", path);
  EXPECT_TRUE(store.readRevision(revision).ok());
}

TEST(ExistingSqliteStore, IsNotBroughtForward) {
  const TempFolder temp;
  const std::string path = temp / "store.sqlite";
  testing_host::writeFile(path, "");
  {
    SqliteConnection connection(path, 1000);
    migrate(connection, schemaSteps().first(2));
  }
  std::int64_t revision = -1;
  const StoreStatus status = existing(path).readRevision(revision);
  EXPECT_EQ(status.error, StoreError::Unavailable);
  EXPECT_THAT(status.text, HasSubstr("it has version 2"));
  EXPECT_THAT(status.text, HasSubstr("kavi store migrate"));
}

TEST(SqliteStore, KeepsRowsForTheNextProcess) {
  const TempFolder temp;
  {
    SqliteStore store(temp / "store");
    ASSERT_TRUE(add(store, "/x"));
  }
  SqliteStore store(temp / "store");
  EXPECT_TRUE(has(store, "/x"));
}

TEST(SqliteStore, RunsOnAWriteAheadLogWithFullSynchronisation) {
  const TempFolder temp;
  testing_host::writeFile(temp / "store", "");
  SqliteConnection connection(temp / "store", 1000);
  const auto pragma = [&](const char* text) {
    SQLite::Statement statement(connection.database(), text);
    EXPECT_TRUE(statement.executeStep());
    return statement.getColumn(0).getString();
  };
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma("PRAGMA synchronous"), "2");
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), "1000");
}

TEST(SqliteStore, TakesEveryNameForAFileName) {
  const TempFolder temp;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  for (const char* name : {"file:a?mode=memory", ":memory:", "a b'c;", "\xFF\xFE"}) {
    SqliteStore store(name);
    EXPECT_TRUE(add(store, "/x")) << name;
    EXPECT_TRUE(std::filesystem::exists(temp / name)) << name;
  }
  std::filesystem::current_path(before);
}

TEST(SqliteStore, RefusesAPathThatNamesNoFile) {
  const TempFolder temp;
  for (const std::string& path : {std::string(), temp.path() + "/", temp.path() + "/.", temp / "..",
                                  temp / std::string("a\0b", 3)}) {
    SqliteStore store(path);
    EXPECT_EQ(store.prepare().error, StoreError::InvalidArgument) << path;
  }
  SqliteStore folder(temp.path());
  EXPECT_EQ(folder.prepare().error, StoreError::Unavailable);
}

TEST(SqliteStore, RefusesTheNamesOfFilesBesideAStore) {
  const TempFolder temp;
  for (const std::string end : {"-wal", "-shm", "-journal", "-kavi-lock"}) {
    StoreStatus status;
    EXPECT_EQ(makeStore("sqlite:" + (temp / "store") + end, status), nullptr) << end;
    EXPECT_EQ(status.error, StoreError::InvalidArgument) << end;
    EXPECT_THAT(status.text, HasSubstr("ends in " + end + " is that of a file which belongs"));
    EXPECT_EQ(SqliteStore(temp / "store" + end).prepare().error, StoreError::InvalidArgument);
    // The other end of a link, once there is something.
    testing_host::writeFile(temp / "store" + end, "");
    std::filesystem::create_symlink(temp / "store" + end, temp / "link");
    EXPECT_EQ(SqliteStore(temp / "link").prepare().error, StoreError::InvalidArgument) << end;
    EXPECT_EQ(std::filesystem::file_size(temp / "store" + end), 0u);
    std::filesystem::remove(temp / "link");
  }
  EXPECT_TRUE(SqliteStore(temp / "wal").prepare().ok());
}

TEST(SqliteStore, GoesOnWithANewFileWhenTheOldOneIsGone) {
  const TempFolder temp;
  SqliteStore store(temp / "store");
  ASSERT_TRUE(add(store, "/x"));
  for (const char* name : {"store", "store-wal", "store-shm"}) std::filesystem::remove(temp / name);
  // Rows written to the file that nobody can open again would be lost without a word.
  EXPECT_FALSE(has(store, "/x"));
  ASSERT_TRUE(add(store, "/y"));
  SqliteStore other(temp / "store");
  EXPECT_TRUE(has(other, "/y"));
}

TEST(SqliteStore, SaysWhatWhereAndWhatHelpsForANewerStore) {
  const TempFolder temp;
  {
    SqliteStore store(temp / "store");
    ASSERT_TRUE(store.prepare().ok());
    SqliteConnection connection(temp / "store", 1000);
    connection.database().exec("UPDATE kavi_schema SET version = 99");
  }
  SqliteStore store(temp / "store");
  const StoreStatus status = store.prepare();
  EXPECT_EQ(status.error, StoreError::TooNew);
  EXPECT_THAT(status.text, AllOf(HasSubstr("opening the store"), HasSubstr(temp / "store"),
                                 HasSubstr("version 99"), HasSubstr("use the version that wrote")));
  std::int64_t row = 7;
  EXPECT_EQ(store.addEntry(entryAt("/x"), nullptr, row).error, StoreError::TooNew);
  EXPECT_EQ(row, 7);
}

TEST(SqliteStore, TellsItsObserverOfFailuresAndNotOfAnswers) {
  class Failures final : public StoreObserver {
   public:
    void storeFailed(StoreError error) noexcept override { errors.push_back(error); }
    std::vector<StoreError> errors;
  } failures;
  const TempFolder folder;
  SqliteStore store(folder / "store.sqlite");
  store.observe(&failures);
  ASSERT_TRUE(store.prepare().ok());
  EXPECT_EQ(store.removeEntry(99).error, StoreError::NotFound);
  EXPECT_TRUE(failures.errors.empty());
  SqliteStore broken(folder.path());  // a folder is no store
  broken.observe(&failures);
  const StoreError error = broken.prepare().error;
  EXPECT_NE(error, StoreError::None);
  EXPECT_EQ(failures.errors, std::vector<StoreError>{error});
  broken.observe(nullptr);
  EXPECT_FALSE(broken.prepare().ok());
  EXPECT_EQ(failures.errors.size(), 1u);
}

TEST(SqliteStore, ComesBackWhenItsFolderIsBack) {
  const TempFolder temp;
  std::filesystem::create_directory(temp / "state");
  SqliteStore store(temp / "state/store");
  ASSERT_TRUE(add(store, "/x"));
  std::filesystem::rename(temp / "state", temp / "away");
  testing_host::writeFile(temp / "state", "in the way");
  EXPECT_EQ(store.prepare().error, StoreError::Unavailable);
  std::filesystem::remove(temp / "state");
  std::filesystem::rename(temp / "away", temp / "state");
  EXPECT_TRUE(has(store, "/x"));
}

TEST(SqliteStore, HandsOutAConnectionInMicroseconds) {
  const TempFolder temp;
  SqliteStore store(temp / "store");
  ASSERT_TRUE(store.prepare().ok());
  constexpr int kCalls = 2000;
  const double seconds = testing_host::leastCpuSeconds([&] {
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(store.prepare().ok());
  });
  // A few microseconds; the limit leaves room for slow machines and sanitizers.
  EXPECT_LT(seconds / kCalls, 200e-6);
}

TEST(SqliteStore, LooksAtItsFormWithoutMakingAnything) {
  const TempFolder temp;
  const auto formOf = [](const std::string& path) {
    StoreForm form{-1, -1};
    const StoreStatus status = SqliteStore(path).readForm(form);
    EXPECT_TRUE(status.ok()) << status.text;
    EXPECT_GE(form.newest, 2);
    return form;
  };
  testing_host::writeFile(temp / "empty", "");
  for (const char* name : {"none", "no/folder/none", "empty"}) {
    EXPECT_EQ(formOf(temp / name).version, 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "none"));
  EXPECT_FALSE(std::filesystem::exists(temp / "no"));
  EXPECT_EQ(std::filesystem::file_size(temp / "empty"), 0u);

  ASSERT_TRUE(SqliteStore(temp / "store").prepare().ok());
  EXPECT_EQ(formOf(temp / "store").version, formOf(temp / "store").newest);
  SqliteConnection(temp / "store", 1000).execute("UPDATE kavi_schema SET version = 1");
  EXPECT_EQ(formOf(temp / "store").version, 1);
  EXPECT_EQ(formOf(temp / "store").version, 1) << "looking has brought it forward";

  StoreForm form;
  SqliteConnection(temp / "store", 1000).execute("UPDATE kavi_schema SET version = 99");
  EXPECT_EQ(SqliteStore(temp / "store").readForm(form).error, StoreError::TooNew);
  SqliteConnection(temp / "store", 1000).execute("DROP TABLE kavi_schema");
  EXPECT_EQ(SqliteStore(temp / "store").readForm(form).error, StoreError::Damaged);
  testing_host::writeFile(temp / "text", std::string(5000, 'x'));
  EXPECT_EQ(SqliteStore(temp / "text").readForm(form).error, StoreError::Damaged);
}

TEST(SqliteStore, FollowsALinkOfItsOwnUserOnly) {
  const TempFolder temp;
  ASSERT_TRUE(SqliteStore(temp / "store").prepare().ok());
  std::filesystem::create_symlink(temp / "store", temp / "link");
  EXPECT_TRUE(SqliteStore(temp / "link").prepare().ok());
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's link";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::lchown((temp / "link").c_str(), kNobody, kNobody), 0);
  SqliteStore store(temp / "link");
  const StoreStatus status = store.prepare();
  EXPECT_EQ(status.error, StoreError::Permission);
  EXPECT_THAT(status.text, HasSubstr("a link that another user has made"));
  StoreForm form;
  EXPECT_EQ(store.readForm(form).error, StoreError::Permission);
}

// One spoilt store for each: what was done to it, and what is to be said.
struct Spoilt {
  const char* change;
  const char* fault;
};

TEST(SqliteStore, FindsWhatContradictsItself) {
  // Rows that constraints would refuse go into a table made anew without them.
  constexpr char kWithoutConstraints[] =
      "PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON;"
      "ALTER TABLE named_object RENAME TO before;"
      "CREATE TABLE named_object (id BIGINT PRIMARY KEY, owner, type, name, content, built_in, "
      "created_at, changed_at);"
      "INSERT INTO named_object SELECT * FROM before; DROP TABLE before;"
      "ALTER TABLE rule RENAME TO before;"
      "CREATE TABLE rule (id BIGINT PRIMARY KEY, name, position, enabled, condition);"
      "INSERT INTO rule SELECT id, name, position, enabled, condition FROM before;"
      "DROP TABLE before;";
  const Spoilt cases[] = {
      {"DELETE FROM policy_state", "the policy has 0 rows that count its changes"},
      {"UPDATE policy_state SET last_object = 1", "object 2 has an id that was never given"},
      {"UPDATE named_object SET id = -4 WHERE id = 2", "object -4 has an id"},
      {"UPDATE named_object SET owner = 4294967296 WHERE id = 2", "object 2 has an owner"},
      {"UPDATE named_object SET name = x'61'", "object 1 has the name of object 2"},
      {"UPDATE rule SET position = -1", "rule 7 has an id or a place"},
      {"UPDATE rule SET position = 1", "rule 7 stands at the place of rule 8"},
      {"DELETE FROM rule WHERE id = 7", "rule 7 has actions but is not there"},
      {"UPDATE rule_action SET position = 2", "rule 7 has actions out of their places"},
      {"DELETE FROM rule_action", "rule 7 refers to objects in its action 1"},
      {"DELETE FROM named_object WHERE id = 1", "rule 7 refers to object 1, which is not there"},
      {"UPDATE policy_audit SET revision = 99 WHERE id = 2", "the change in row 2"}};
  for (const auto& [change, fault] : cases) {
    const TempFolder temp;
    SqliteStore store(temp / "store");
    PolicyRecord policy;
    policy.objects.resize(2);
    for (std::uint32_t i = 0; i < 2; ++i) {
      policy.objects[i].id = i + 1;
      policy.objects[i].type = KaviNamedObj::StampType;
      policy.objects[i].name = std::string(1, static_cast<char>('a' + i));
    }
    policy.rules = {{7, "r", 1, true, "c", {{8, "1-1", {1}}}}, {8, "s", 2, true, "c", {}}};
    std::int64_t revision = 0;
    ASSERT_TRUE(store.replacePolicy(policy, {"x", 1}, revision).ok());
    {
      SqliteConnection connection(temp / "store", 1000);
      connection.execute(kWithoutConstraints);
      connection.execute(change);
    }
    std::vector<std::string> faults;
    const StoreStatus status = SqliteStore(temp / "store").check(faults);
    ASSERT_TRUE(status.ok()) << change << ": " << status.text;
    EXPECT_THAT(faults, ::testing::Contains(HasSubstr(fault))) << change;
  }
}

TEST(SqliteStore, FindsDamageBelowItsTables) {
  const TempFolder temp;
  std::uint32_t id = 0;
  {
    SqliteStore store(temp / "store");
    ObjectRecord object;
    object.type = KaviNamedObj::StampType;
    for (int i = 0; i < 200; ++i) {
      object.name = "name " + std::to_string(i);
      ASSERT_TRUE(store.addObject(object, {"x", 1}, id).ok());
    }
    SqliteConnection(temp / "store", 1000).execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string bytes = testing_host::contentOf(temp / "store");
  // A name of an index that its row does not have.
  const std::size_t at = bytes.rfind("name 150");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'N';
  testing_host::writeFile(temp / "store", bytes);
  std::vector<std::string> faults;
  const StoreStatus status = SqliteStore(temp / "store").check(faults);
  ASSERT_TRUE(status.ok()) << status.text;
  EXPECT_THAT(faults, ::testing::Contains(HasSubstr("the file: ")));
}

TEST(MakeStore, TakesALocation) {
  const TempFolder temp;
  StoreStatus status;
  const auto store = makeStore("sqlite:" + (temp / "store"), status);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(status.ok());
  EXPECT_FALSE(std::filesystem::exists(temp / "store"));
  EXPECT_TRUE(add(*store, "/x"));
  EXPECT_TRUE(std::filesystem::exists(temp / "store"));
}

TEST(MakeStore, RefusesEverythingElse) {
  for (const char* location : {"", "sqlite:", "sqlite:/", "sqlite:.", "sqlite:/var/lib/",
                               "/var/lib/store", "SQLITE:/x", "mysql://x", "postgresql:/x"}) {
    StoreStatus status;
    EXPECT_EQ(makeStore(location, status), nullptr) << location;
    EXPECT_EQ(status.error, StoreError::InvalidArgument) << location;
    EXPECT_THAT(status.text, HasSubstr("sqlite:PATH")) << location;
  }
}

TEST(MakeStore, SaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "it is empty"},
      {"/var/lib/store", "it does not say of what kind it is"},
      {"sqlite:/var/lib/", "its path names no file"},
      {"mysql://x", "'mysql:' is no kind of store"},
      {"postgresql:/x", "behind 'postgresql:' stand two slashes"}};
  for (const auto& [location, text] : cases) {
    StoreStatus status;
    EXPECT_EQ(makeStore(location, status), nullptr) << location;
    EXPECT_THAT(status.text, HasSubstr(text));
  }
}

TEST(MakeStore, NeverShowsAPassword) {
  // The last ones fall apart where the password has a sign of the URI's own.
  for (const char* location :
       {"mysql://kavi:hunter2@host/d", "host=h password=hunter2", "host=h password=a:hunter2",
        "postgresql:/kavi:hunter2@host/d", "postgres://kavi:hunter2@[::1/d",
        "postgresql://kavi:x@hunter2@host/d", "postgresql://kavi:hunter2/x@host/d",
        "postgresql://kavi:1/hunter2@host/d", "postgresql://kavi:x?x@hunter2@host/d",
        "postgresql://kavi:1?x/hunter2@host/d"}) {
    StoreStatus status;
    EXPECT_EQ(makeStore(location, status), nullptr) << location;
    EXPECT_EQ(status.text.find("hunter2"), std::string::npos) << status.text;
    EXPECT_THAT(status.text, HasSubstr("postgresql://USER@HOST/DATABASE")) << location;
  }
}

TEST(MakeStore, NamesAParameterThatThereIsNot) {
  const std::pair<const char*, const char*> locations[] = {
      {"postgresql://host/d?sslmod=require", "there is no parameter 'sslmod'"},
      {"postgresql://host/d?sslmode=require&foo=hunter2&bar=1", "there is no parameter 'foo'"},
      {"postgresql:///?=hunter2", "it is no connection string"},
      {"postgresql://host/d?hunter2", "it is no connection string"},
      {"postgresql://host/d?hunter2=1@x", "it is no connection string"},
  };
  for (const auto& [location, fault] : locations) {
    StoreStatus status;
    EXPECT_EQ(makeStore(location, status), nullptr) << location;
    EXPECT_THAT(status.text, HasSubstr(fault));
    EXPECT_EQ(status.text.find("hunter2"), std::string::npos) << status.text;
  }
}

TEST(MakeStore, TakesEscapedPasswordsAndShowsNone) {
  for (const char* location :
       {"postgresql://kavi:a%40hunter2@host/d", "postgresql://kavi:hunter2%2F@host:5433/d",
        "postgresql://host/d?user=a@b&password=hunter2", "postgresql://kavi:hunter2?x@host/d",
        "postgresql://h1:1,h2:2/d"}) {
    StoreStatus status;
    const auto store = makeStore(location, status);
    ASSERT_NE(store, nullptr) << status.text;
    EXPECT_EQ(store->location().find("hunter2"), std::string::npos) << store->location();
  }
}

}  // namespace
