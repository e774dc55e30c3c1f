/*
 * Exercises the CorReg functions against a registry kept in a text file: values, deletion, errors,
 * file syntax, sharing between processes and the choice of the file's path. Tests on the Registry
 * fixture go through the API with get, and past it with read_text and write_text, to compare what
 * a call reports with what is on disk. in_child and child_succeeded run writers in forked
 * processes, because sharing between processes is what those tests are about. RegistryLocation
 * works on the environment variables instead and puts them back afterwards.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "com_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInproc =
    "HKEY_CLASSES_ROOT\\CLSID\\{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}\\InprocServer32";

// Turns a missing key or value into nullopt, so that a test can tell it from an empty string.
// Other failures are recorded against the running test. A null name asks for the key's default
// value.
std::optional<std::string> get(const char* key, const char* name = nullptr) {
  std::string buffer(1 << 20, '\0');
  const HRESULT hr = CorRegGetValue(key, name, buffer.data(), buffer.size());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::nullopt;
  EXPECT_EQ(hr, S_OK);
  // Going through c_str() ends the copy at the first NUL and drops the rest of the 1 MiB buffer.
  return std::string(buffer.c_str());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs body in a child process; the child's exit status is body's verdict.
pid_t in_child(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and the buffered output inherited from the parent, and keeps the
  // child from returning into the test runner. Test failures recorded in the child would not reach
  // the parent, so the exit status carries the verdict.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

// Blocks until the child ends. A child killed by a signal fails WIFEXITED, so a crash counts as
// failure just as a nonzero exit does.
bool child_succeeded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// GoogleTest builds a new fixture object for each test, and with it a new ScopedRegistry.
class Registry : public ::testing::Test {
 protected:
  comtest::ScopedRegistry registry;
};

TEST_F(Registry, AnAbsentFileIsAnEmptyRegistry) {
  ASSERT_FALSE(fs::exists(registry.file()));
  EXPECT_EQ(get(kInproc), std::nullopt);
  // Probing or deleting what is absent gives S_FALSE, which is still a success code; reading it,
  // as get does, gives an error.
  EXPECT_EQ(CorRegKeyExists(kInproc), S_FALSE);
  EXPECT_EQ(CorRegDeleteTree(kInproc), S_FALSE);
  EXPECT_EQ(CorRegDeleteValue(kInproc, "ThreadingModel"), S_FALSE);
  EXPECT_TRUE(fs::is_empty(registry.dir()));  // nothing changed, nothing written
}

TEST_F(Registry, FirstWriteCreatesTheFileAndItsDirectories) {
  // Neither "not" nor "yet" exists, so the write has to create both before the file. The variable
  // changes after the fixture is built, so the new path must be picked up when the call is made.
  const fs::path deep = registry.dir() / "not" / "yet" / "registry";
  ::setenv("CORVANE_COM_REGISTRY", deep.c_str(), 1);
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/server.so"), S_OK);
  EXPECT_TRUE(fs::exists(deep));
  EXPECT_EQ(get(kInproc), "/opt/server.so");
}

TEST_F(Registry, SetsAndGetsDefaultAndNamedValues) {
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/server.so"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, "ThreadingModel", "Apartment"), S_OK);
  EXPECT_EQ(get(kInproc), "/opt/server.so");
  EXPECT_EQ(get(kInproc, ""), "/opt/server.so");  // "" and NULL both name the default
  EXPECT_EQ(get(kInproc, "ThreadingModel"), "Apartment");
  EXPECT_EQ(get(kInproc, "Other"), std::nullopt);
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/moved.so"), S_OK);
  EXPECT_EQ(get(kInproc), "/opt/moved.so");
  // Setting a value creates the parents as keys of their own.
  EXPECT_EQ(CorRegKeyExists("HKEY_CLASSES_ROOT\\CLSID"), S_OK);
  // The parent exists but has no default value, so the key probe succeeds while the read finds
  // nothing.
  EXPECT_EQ(get("HKEY_CLASSES_ROOT\\CLSID"), std::nullopt);
}

TEST_F(Registry, NamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Corvane.Tamrel\\CLSID", nullptr, "{X}"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, "ThreadingModel", "Apartment"), S_OK);
  EXPECT_EQ(get("hkey_classes_root\\CORVANE.TAMREL\\clsid"), "{X}");
  EXPECT_EQ(get(kInproc, "threadingmodel"), "Apartment");
  // Writes through other spellings must update the existing entries and leave their names as first
  // written.
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\corvane.tamrel\\Clsid", nullptr, "{Y}"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, "THREADINGMODEL", "Both"), S_OK);
  EXPECT_EQ(get("HKEY_CLASSES_ROOT\\Corvane.Tamrel\\CLSID"), "{Y}");
  EXPECT_EQ(get(kInproc, "ThreadingModel"), "Both");
  const std::string file = read_text(registry.file());
  EXPECT_NE(file.find("[HKEY_CLASSES_ROOT\\Corvane.Tamrel\\CLSID]"), std::string::npos);
  EXPECT_NE(file.find("\"ThreadingModel\"=\"Both\""), std::string::npos);
  // This search is case-sensitive, so it fails if the second spelling was given a section of its
  // own or replaced the first.
  EXPECT_EQ(file.find("corvane.tamrel"), std::string::npos);
}

TEST_F(Registry, TheFileIsPlainText) {
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Corvane.Tamrel\\CLSID", nullptr,
                           "{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}"),
            S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, "ThreadingModel", "Apartment"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/corvane/libcorvane.so"), S_OK);
  // The order is fixed as well as the syntax. Corvane.Tamrel was written first but comes after
  // CLSID, and the default value was written last but comes before ThreadingModel. Parents without
  // values still get a section.
  const std::string expected =
      "; comrt registry: one [key] section per key, then its values, @ being the default value.\n"
      "; Values are \"quoted\", with \\\\ \\\" \\n \\r \\t and \\xHH escapes. Rewritten whole on "
      "every change.\n"
      "\n[HKEY_CLASSES_ROOT]\n"
      "\n[HKEY_CLASSES_ROOT\\CLSID]\n"
      "\n[HKEY_CLASSES_ROOT\\CLSID\\{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}]\n"
      "\n[HKEY_CLASSES_ROOT\\CLSID\\{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}\\InprocServer32]\n"
      "@=\"/opt/corvane/libcorvane.so\"\n"
      "\"ThreadingModel\"=\"Apartment\"\n"
      "\n[HKEY_CLASSES_ROOT\\Corvane.Tamrel]\n"
      "\n[HKEY_CLASSES_ROOT\\Corvane.Tamrel\\CLSID]\n"
      "@=\"{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}\"\n";
  EXPECT_EQ(read_text(registry.file()), expected);
}

TEST_F(Registry, AwkwardValuesRoundTrip) {
  const char* values[] = {
      "say \"hi\"",
      "C:\\path\\to\\file",
      "two\nlines",
      "tab\there",
      "cr\r",
      "\x01\x1f\x7f",
      "trailing backslash\\",
      "\\\"",
      "caf\xc3\xa9 \xe2\x82\xac",
      "  spaces  ",
      "",
  };
  int i = 0;
  for (const char* value : values) {
    const std::string name = "v" + std::to_string(i++);
    // The index gives each value its own name, v0 to v10, so one broken value cannot hide behind
    // another.
    ASSERT_EQ(CorRegSetValue("HKEY_CURRENT_USER\\Software\\Awkward", name.c_str(), value), S_OK);
  }
  // This key should follow Awkward in the file, so an escape that swallowed the text after it
  // would damage this entry.
  ASSERT_EQ(CorRegSetValue("HKEY_CURRENT_USER\\Software\\Zzz", "after", "still here"), S_OK);
  // Names need the same escaping as values: this one holds a quote, a backslash and a newline.
  ASSERT_EQ(CorRegSetValue("HKEY_CURRENT_USER\\Software\\Awkward", "we\"ird\\name\n", "x"), S_OK);
  i = 0;
  for (const char* value : values) {
    const std::string name = "v" + std::to_string(i++);
    // The last value is empty and must come back as a present, empty string; nullopt would not
    // compare equal to it.
    EXPECT_EQ(get("HKEY_CURRENT_USER\\Software\\Awkward", name.c_str()), value) << name;
  }
  EXPECT_EQ(get("HKEY_CURRENT_USER\\Software\\Awkward", "we\"ird\\name\n"), "x");
  EXPECT_EQ(get("HKEY_CURRENT_USER\\Software\\Zzz", "after"), "still here");
}

TEST_F(Registry, DeleteTreeTakesTheKeyAndEverythingBelowOnly) {
  const char* clsid = "HKEY_CLASSES_ROOT\\CLSID\\{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}";
  ASSERT_EQ(CorRegSetValue(clsid, nullptr, "Tamrel"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/server.so"), S_OK);
  ASSERT_EQ(CorRegSetValue((std::string(clsid) + "\\ProgID").c_str(), nullptr, "A.B"), S_OK);
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\CLSID\\{Other}", nullptr, "other"), S_OK);

  // Deletes through a lower-case spelling. The key goes with its children InprocServer32 and
  // ProgID, while the sibling {Other} and the parent CLSID stay.
  EXPECT_EQ(CorRegDeleteTree("hkey_classes_root\\clsid\\{6c1b1a8e-2f4d-4c1e-9a51-3e17420b8d55}"),
            S_OK);
  EXPECT_EQ(CorRegKeyExists(clsid), S_FALSE);
  EXPECT_EQ(CorRegKeyExists(kInproc), S_FALSE);
  EXPECT_EQ(get("HKEY_CLASSES_ROOT\\CLSID\\{Other}"), "other");
  EXPECT_EQ(CorRegKeyExists("HKEY_CLASSES_ROOT\\CLSID"), S_OK);
  // With the tree gone, a second delete finds nothing and says so with S_FALSE.
  EXPECT_EQ(CorRegDeleteTree(clsid), S_FALSE);
}

TEST_F(Registry, DeleteValueTakesOneValue) {
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/opt/server.so"), S_OK);
  ASSERT_EQ(CorRegSetValue(kInproc, "ThreadingModel", "Apartment"), S_OK);
  EXPECT_EQ(CorRegDeleteValue(kInproc, "threadingMODEL"), S_OK);
  EXPECT_EQ(get(kInproc, "ThreadingModel"), std::nullopt);
  EXPECT_EQ(get(kInproc), "/opt/server.so");
  EXPECT_EQ(CorRegDeleteValue(kInproc, "ThreadingModel"), S_FALSE);
}

TEST_F(Registry, ShortBufferIsReportedNotTruncated) {
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "12345"), S_OK);
  // "12345" needs 6 bytes with its terminator, so a size of 5 is one short. The x's show that the
  // failed call empties the buffer instead of leaving old or partial text.
  char buffer[6] = "xxxxx";
  EXPECT_EQ(CorRegGetValue(kInproc, nullptr, buffer, 5), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_STREQ(buffer, "");
  // A null buffer of size 0 is reported as too short, not as a bad argument.
  EXPECT_EQ(CorRegGetValue(kInproc, nullptr, nullptr, 0), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(CorRegGetValue(kInproc, nullptr, buffer, 6), S_OK);
  EXPECT_STREQ(buffer, "12345");
}

TEST_F(Registry, MalformedKeysAreRefused) {
  // Empty, leading, trailing and doubled backslashes would give empty key names; a newline or tab
  // is refused inside a name.
  const char* malformed[] = {
      "", "\\HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT\\", "A\\\\B", "A\\B\nC", "A\\\tB"};
  char buffer[8];
  for (const char* key : malformed) {
    SCOPED_TRACE(key);
    EXPECT_EQ(CorRegSetValue(key, nullptr, "x"), E_INVALIDARG);
    EXPECT_EQ(CorRegGetValue(key, nullptr, buffer, sizeof buffer), E_INVALIDARG);
    EXPECT_EQ(CorRegDeleteTree(key), E_INVALIDARG);
    EXPECT_EQ(CorRegKeyExists(key), E_INVALIDARG);
  }
  EXPECT_EQ(CorRegSetValue(nullptr, nullptr, "x"), E_INVALIDARG);
  // A null value is refused, whereas a null name is valid and means the default value.
  EXPECT_EQ(CorRegSetValue("A", nullptr, nullptr), E_INVALIDARG);
  // Arguments must be refused before anything is written, so not even an empty file may appear.
  EXPECT_FALSE(fs::exists(registry.file()));
}

TEST_F(Registry, ACorruptFileIsReportedAndNotOverwritten) {
  const std::string corrupt = "[HKEY_CLASSES_ROOT\\Good]\n@=\"ok\"\n\"unterminated=\"x\n";
  write_text(registry.file(), corrupt);
  char buffer[8];
  // Clears the thread's error object, so that the description taken below can only come from the
  // failing read.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(CorRegGetValue("HKEY_CLASSES_ROOT\\Good", nullptr, buffer, sizeof buffer),
            REGDB_E_READREGDB);
  const std::string why = comtest::narrow(comtest::take_error_description());
  EXPECT_NE(why.find(registry.file().string()), std::string::npos) << why;
  EXPECT_NE(why.find("line 3"), std::string::npos) << why;
  // A change rewrites the whole file, so writing after a failed read would lose the contents that
  // could not be parsed. The write is refused and the bytes stay as they were.
  EXPECT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\New", nullptr, "x"), REGDB_E_READREGDB);
  EXPECT_EQ(read_text(registry.file()), corrupt);
}

TEST_F(Registry, EachLookUpReadsTheFileAfresh) {
  ASSERT_EQ(CorRegSetValue(kInproc, nullptr, "/first.so"), S_OK);
  EXPECT_EQ(get(kInproc), "/first.so");
  // Another process (here: a hand edit) registers something else.
  write_text(registry.file(), "; hand written\n[HKEY_CLASSES_ROOT\\X]\n  @ = \"edited\"  \n");
  EXPECT_EQ(get("HKEY_CLASSES_ROOT\\X"), "edited");
  EXPECT_EQ(get(kInproc), std::nullopt);
}

TEST_F(Registry, WritesLeaveOnlyTheFileAndItsLock) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(CorRegSetValue(kInproc, nullptr, std::to_string(i).c_str()), S_OK);
  }
  ASSERT_EQ(CorRegDeleteTree(kInproc), S_OK);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(registry.dir())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison. A
  // leftover temporary file would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

// Two processes add 25 names each to one key. Every write replaces the whole file, so a writer
// that started from a stale copy would erase the other's additions; all 50 names must be there at
// the end.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 25;
  const auto writer = [](char who) {
    // Captures who by value because the returned lambda outlives this call's parameter.
    return [who] {
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string name = std::string(1, who) + std::to_string(i);
        if (CorRegSetValue("HKEY_CLASSES_ROOT\\Shared", name.c_str(), "v") != S_OK) return false;
      }
      return true;
    };
  };
  const pid_t a = in_child(writer('a'));
  const pid_t b = in_child(writer('b'));
  ASSERT_TRUE(child_succeeded(a));
  ASSERT_TRUE(child_succeeded(b));
  for (const char who : {'a', 'b'}) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::string name = std::string(1, who) + std::to_string(i);
      EXPECT_EQ(get("HKEY_CLASSES_ROOT\\Shared", name.c_str()), "v") << name;
    }
  }
}

TEST_F(Registry, AReaderNeverSeesAPartialFile) {
  // Each write replaces a large value whole; a torn file would cut it short or break the
  // syntax, and a torn key would vanish.
  constexpr size_t kSize = 256 * 1024;
  constexpr int kWrites = 30;
  ASSERT_EQ(CorRegSetValue("HKEY_CLASSES_ROOT\\Big", nullptr, std::string(kSize, 'a').c_str()),
            S_OK);
  const pid_t writer = in_child([&] {
    for (int i = 0; i < kWrites; ++i) {
      // Even rounds write b's and odd rounds a's. The value starts as a's, so each write changes
      // every byte, and a mixture of two versions would show both letters.
      const std::string payload(kSize, i % 2 == 0 ? 'b' : 'a');
      if (CorRegSetValue("HKEY_CLASSES_ROOT\\Big", nullptr, payload.c_str()) != S_OK) return false;
    }
    return true;
  });
  // One byte more than the value, for the terminator.
  std::string buffer(kSize + 1, '\0');
  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the writer is still running, so the reads overlap its
  // writes. The deadline keeps a stuck writer from hanging the test.
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, &status, 0);
      FAIL() << "the writer did not finish in time";
    }
    ASSERT_EQ(CorRegGetValue("HKEY_CLASSES_ROOT\\Big", nullptr, buffer.data(), buffer.size()),
              S_OK);
    const std::string seen(buffer.c_str());
    ASSERT_EQ(seen.size(), kSize);
    // The size check comes first, so seen[0] exists; every other character must then equal it.
    ASSERT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    ++reads;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without a single read, the loop would have proved nothing.
  EXPECT_GT(reads, 0);
}

// Saves the variables that decide the registry's path and restores them after each test, because
// the environment is shared by the whole process.
class RegistryLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CORVANE_COM_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
      const char* value = ::getenv(name);
      // nullopt records a variable that was not set, as distinct from one set to an empty string,
      // so that TearDown knows whether to set or unset it.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::unsetenv("CORVANE_COM_REGISTRY");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  static std::string path() {
    char buffer[4096];
    EXPECT_EQ(CorRegGetFilePath(buffer, sizeof buffer), S_OK);
    return buffer;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RegistryLocation, FollowsTheEnvironment) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data/someone", 1);
  EXPECT_EQ(path(), "/data/someone/corvane/registry");
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  // A relative XDG_DATA_HOME is treated as if it were unset, so the path falls back to
  // .local/share under HOME.
  EXPECT_EQ(path(), "/home/someone/.local/share/corvane/registry");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(path(), "/home/someone/.local/share/corvane/registry");
  ::setenv("CORVANE_COM_REGISTRY", "/elsewhere/registry.txt", 1);
  // The override wins over both other variables and names the file itself; no corvane/registry is
  // appended.
  EXPECT_EQ(path(), "/elsewhere/registry.txt");
}

}  // namespace
