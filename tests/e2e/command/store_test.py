"""`kavi store`, and how commands find their store."""
import fcntl
import os
import pwd
import sqlite3
import subprocess
import unittest

from gateway_case import unprivileged
from kavi_process import KAVI, KaviTest, kavi
from store_case import PostgresServer, on_every_store, setUpModule, tearDownModule  # noqa: F401

SECRET = "hunter2"


class StoreCommand:

    def test_a_store_is_made_once(self):
        self.assertIn("it is there already, version ", self.text("store", "init"))
        again = self.json("store", "init")
        self.assertEqual(again["version_before"], again["version"])
        self.assertGreaterEqual(again["version"], 3)

    def test_a_current_store_needs_no_migration(self):
        self.assertIn("which is this program's", self.text("store", "migrate"))

    def test_an_empty_store_is_sound(self):
        self.assertTrue(self.text("store", "check").endswith(
            "revision 0, 0 named objects, 0 rules with 0 actions; sound\n"))
        report = self.json("store", "check")
        self.assertEqual((report["sound"], report["faults"], report["objects"]), (True, [], {}))

    def test_an_empty_list_of_changes_is_said_in_words(self):
        self.assertEqual(self.text("store", "audit"), "nothing has been changed yet\n")
        self.assertEqual(self.json("store", "audit"), [])

    def test_the_location_comes_from_the_settings_too(self):
        config = self.put("kavi.ini", f"[store]\nlocation = {self.location}\n")
        done = kavi("store", "check", "--config", config)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        # The option goes before the settings.
        self.put("kavi.ini", "[store]\nlocation = nonsense\n")
        self.text("store", "check", "--config", config)


class MissingStore:
    """On a store that is not there yet."""

    def setUp(self):
        super().setUp()
        self.location = self.new_location() + "2" if "sqlite" in self.location else (
            PostgresServer.shared.ask("new"))

    def test_only_init_makes_it(self):
        for command in ("check", "audit", "migrate"):
            self.assertIn("there is none (kavi store init makes it)",
                          self.complaint("store", command), command)
        self.assertIn("made, version ", self.text("store", "init"))
        self.text("store", "check")


on_every_store(StoreCommand, MissingStore)


class OlderStoreTest(KaviTest):
    """Stores of other versions, in files that other hands have changed."""

    def setUp(self):
        super().setUp()
        self.path = self.folder / "store"
        self.location = f"sqlite:{self.path}"
        kavi("store", "init", self.location)

    def sql(self, text):
        connection = sqlite3.connect(self.path)
        connection.executescript(text)
        connection.close()

    def complaint(self, *arguments, status=1):
        done = kavi(*arguments, "--store", self.location)
        self.assertEqual((done.returncode, done.stdout), (status, b""), done.stderr)
        return done.stderr.decode()

    def make_version_2(self):
        self.sql("""ALTER TABLE rule DROP COLUMN on_failure; ALTER TABLE rule DROP COLUMN verdict;
                    ALTER TABLE rule DROP COLUMN verdict_text;
                    UPDATE kavi_schema SET version = 2""")

    def test_an_older_store_is_brought_forward_on_demand_only(self):
        self.make_version_2()
        for arguments in (["store", "init"], ["store", "check"], ["store", "audit"]):
            self.assertIn("kavi store migrate brings it ", self.complaint(*arguments))
            self.assertIn("version 2", self.complaint(*arguments))
        done = kavi("store", "migrate", self.location)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"brought from version 2 to ", done.stdout)
        self.assertEqual(kavi("store", "check", self.location).returncode, 0)

    def test_a_newer_store_is_left_alone(self):
        self.sql("UPDATE kavi_schema SET version = 99")
        for command in ("init", "migrate", "check", "audit"):
            complaint = self.complaint("store", command)
            self.assertIn("it has version 99, this program knows versions up to ", complaint)
            self.assertIn("use the version that wrote the store", complaint)

    def test_the_database_of_another_program_is_left_alone(self):
        self.path.unlink()
        self.sql("CREATE TABLE bookmarks (url TEXT)")
        for command in ("init", "migrate", "check"):
            self.assertIn("another program", self.complaint("store", command))
        self.assertEqual(sqlite3.connect(self.path).execute(
            "SELECT count(*) FROM sqlite_schema").fetchone(), (1,))

    def test_faults_are_listed_and_end_with_1(self):
        self.sql("""INSERT INTO named_object VALUES (1, 0, 2, x'6E', x'78', 0, 1, 1);
                    INSERT INTO rule (id, name, position, enabled, condition)
                    VALUES (15, x'72', 1, 1, x'7B')""")
        done = kavi("store", "check", self.location)
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertIn("object 1 has an id that was never given", lines[0])
        self.assertIn("the object 1 of type 2, 'n', cannot be built from 'x'", lines[1])
        self.assertIn("rule 15: ", lines[2])
        self.assertTrue(lines[3].endswith("; 3 faults"), lines[3])

    def test_a_missing_table_is_one_fault(self):
        self.sql("DROP TABLE policy_audit; DROP TABLE rule_object")
        done = kavi("store", "check", self.location)
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("no such table", lines[0])
        self.assertTrue(lines[1].endswith("; 1 fault"), lines[1])

    def test_a_damaged_file_is_a_fault_and_no_crash(self):
        intact = self.path.read_bytes()
        spoilt = 0
        for at in range(0, len(intact), 977):
            self.path.write_bytes(intact[:at] + b"\xA5" * 64 + intact[at + 64:])
            done = kavi("store", "check", self.location)
            self.assertIn(done.returncode, (0, 1), (at, done.stderr))
            spoilt += done.returncode
        self.assertGreater(spoilt, 0)
        self.path.write_bytes(intact[:len(intact) // 2])
        self.assertEqual(kavi("store", "check", self.location).returncode, 1)


class LocationTest(KaviTest):

    def refused(self, location, *words, status=2, command="init", **options):
        done = kavi("store", command, "--store", location, **options)
        text = done.stderr.decode()
        self.assertEqual((done.returncode, done.stdout), (status, b""), (location, text))
        for word in words:
            self.assertIn(word, text, location)
        self.assertNotIn(SECRET, text, location)

    def test_what_names_no_store(self):
        for location in ("/var/lib/store", "SQLITE:/x", "sqlite:", "x", ":", "sqlite3:/x",
                         f"mysql://u:{SECRET}@h/d", f"host=h password={SECRET}",
                         f"postgresql://u:{SECRET}/@h/d", f"postgresql://u:x@{SECRET}@h/d",
                         f"postgresql://u:{SECRET}@[::1/d", "postgresql://h:port/d"):
            self.refused(location, "the location of the store: ",
                         "write sqlite:PATH or postgresql://USER@HOST/DATABASE")

    def test_nothing_names_a_store(self):
        done = kavi("store", "check")
        self.assertEqual(done.returncode, 2)
        for word in (b"no store is named", b"--store", b"location in section store"):
            self.assertIn(word, done.stderr)
        self.refused("", "no store is named")

    def test_a_relative_path_starts_from_here_but_not_in_the_settings(self):
        done = kavi("store", "init", "sqlite:deep/store", cwd=self.folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue((self.folder / "deep" / "store").is_file())
        config = self.put("kavi.ini", "[store]\nlocation = sqlite:deep/store\n")
        done = kavi("store", "check", "--config", config, cwd=self.folder)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"[store] location: the path is not absolute", done.stderr)

    def test_a_location_is_a_name_and_no_uri(self):
        for name in ("file:a?mode=memory", "a?mode=ro&cache=shared", ":memory:", "a#b", "a%2Fb",
                     "a b'\"; DROP TABLE x", "-v"):
            done = kavi("store", "init", f"--store=sqlite:{name}", cwd=self.folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue((self.folder / name).is_file(), name)

    def test_paths_that_name_no_file(self):
        (self.folder / "folder").mkdir()
        os.mkfifo(self.folder / "pipe")
        self.put("file", "x")
        for name in ("folder", "pipe", "file/store"):
            self.refused(f"sqlite:{self.folder}/{name}", str(self.folder), status=1)
        for name in ("folder/", "folder/.", "folder/.."):
            self.refused(f"sqlite:{self.folder}/{name}", "names no file", "write sqlite:PATH")
        self.refused(f"sqlite:{self.folder}/store-wal", "a name that ends in -wal")
        self.refused("sqlite:/dev/null", "no file", status=1)

    def test_a_text_is_no_store_and_stays_as_it_is(self):
        path = self.put("notes.txt", "remember the milk\n" * 100)
        before = path.read_bytes()
        self.refused(f"sqlite:{path}", "is damaged, or no store", "name a file of its own", status=1)
        self.assertEqual(path.read_bytes(), before)

    def test_a_server_that_is_away_says_so_without_the_password(self):
        location = f"postgresql://kavi:{SECRET}@127.0.0.1:1/none?connect_timeout=2"
        self.refused(location, "store postgresql://127.0.0.1:1/none", "check that the server runs",
                     status=1)
        config = self.put("kavi.ini", f"[store]\nlocation = {location}\n")
        done = kavi("store", "check", "--config", config)
        self.assertEqual(done.returncode, 1)
        self.assertNotIn(SECRET.encode(), done.stderr)

    def test_a_database_that_is_missing_is_named(self):
        location = PostgresServer.shared.ask("new")
        missing = location.replace("/test", "/nosuch")
        self.refused(missing, "does not exist", "has the database", status=1)

    def test_a_server_that_went_away_is_an_error_until_it_is_back(self):
        server = PostgresServer.shared
        location = server.ask("new")
        self.assertEqual(kavi("store", "init", location).returncode, 0)
        server.ask("stop")
        try:
            self.refused(location, "the store cannot be opened", status=1, command="check")
        finally:
            server.ask("start")
        done = kavi("store", "check", location)
        self.assertEqual(done.returncode, 0, done.stderr)


class PermissionTest(KaviTest):
    """As somebody whom modes hold back."""

    def setUp(self):
        super().setUp()
        self.path = self.folder / "store"
        self.location = f"sqlite:{self.path}"
        self.assertEqual(kavi("store", "init", self.location).returncode, 0)

    def as_user(self, *arguments):
        done = subprocess.run(unprivileged(KAVI, *map(str, arguments)), capture_output=True,
                              timeout=60, check=False)
        return done.returncode, done.stderr.decode()

    def test_what_may_not_be_read_or_written(self):
        for mode in (0o000, 0o200, 0o400):
            self.path.chmod(mode)
            for command in ("check", "init", "migrate", "audit"):
                status, text = self.as_user("store", command, self.location)
                self.assertEqual(status, 1, text)
                self.assertIn("no permission to use the store", text)
                self.assertIn("let this user read and write the store's file and its folder", text)
        self.path.chmod(0o600)
        self.folder.chmod(0o500)
        self.addCleanup(self.folder.chmod, 0o700)
        status, text = self.as_user("store", "check", self.location)
        self.assertEqual(status, 1)
        self.assertIn("no permission", text)
        status, text = self.as_user("store", "init", f"sqlite:{self.folder}/deep/new")
        self.assertEqual(status, 1)
        self.assertIn("no permission", text)
        self.folder.chmod(0o700)
        self.assertEqual(self.as_user("store", "check", self.location), (0, ""))

    def test_nobody_who_may_look_at_its_folder_keeps_it_locked(self):
        # To open a folder for reading is all that locking it takes.
        holder = os.open(self.folder, os.O_RDONLY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        for command in (("object", "list"), ("object", "add", "stamp", "a", "text=x"),
                        ("store", "init"), ("store", "migrate")):
            self.assert_done_soon(*command, "--store", self.location)
        self.assert_done_soon("store", "init", self.location + "2")

    def assert_done_soon(self, *arguments):
        done = subprocess.run([KAVI, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30, check=False)
        self.assertEqual((done.returncode, done.stderr), (0, b""), arguments)

    @unittest.skipUnless(os.geteuid() == 0, "only root can make another user's link")
    def test_a_link_of_another_user_is_not_followed(self):
        link = self.folder / "link"
        link.symlink_to(self.path)
        self.assertEqual(kavi("store", "check", f"sqlite:{link}").returncode, 0)
        os.lchown(link, 65534, 65534)
        done = kavi("store", "check", f"sqlite:{link}")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"a link that another user has made", done.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "only root can work on another user's store")
    def test_root_leaves_the_store_usable_for_its_owner(self):
        nobody = pwd.getpwnam("nobody")
        for path in [self.folder, *self.folder.iterdir()]:
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        # Somebody reads meanwhile, so that the files beside the store stay.
        reader = sqlite3.connect(self.path)
        reader.execute("BEGIN")
        reader.execute("SELECT count(*) FROM rule").fetchone()
        self.assertEqual(kavi("store", "check", self.location).returncode, 0)
        owners = {path.name: path.stat().st_uid for path in self.folder.iterdir()}
        reader.close()
        self.assertEqual(set(owners.values()), {nobody.pw_uid}, owners)


if __name__ == "__main__":
    unittest.main(verbosity=2)
