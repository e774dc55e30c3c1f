// The hosts' settings table: every row fits its field, corvane-serve's arguments and
// corvane-cgi's environment are read through it with the same checks, and its help lists
// every row with its default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "host_settings.h"

namespace corvane::host {
namespace {

// Checks a table of settings and the two readers built on it, one for program arguments and one
// for environment variables, without starting either host. FieldType and FieldRange turn the
// member pointer in a row into the numeric limits of that member, which the table test holds
// against the row's own bounds. The number cases run through both readers, and Stored fetches what
// landed in the settings. ReadEnvironment gets its variables from a lookup function, so those
// tests leave the process environment alone; the directory tests use real paths, and one of them
// changes TMPDIR for the whole process and puts it back.
template <class Member>
struct FieldType;
// Matches a pointer to a data member and yields the member's type: for int HostSettings::* it
// gives int. The primary template has no definition, so anything other than a member pointer fails
// to compile.
template <class T, class Class>
struct FieldType<T Class::*> {
  using type = T;
};

// The range of the field a row stores into.
std::pair<std::int64_t, std::int64_t> FieldRange(const SettingField& field) {
  // The member's type is known only inside the visitor, once for each alternative of the variant.
  // Taking the pointer by value keeps references and const out of decltype, which the FieldType
  // specialization would not match.
  return std::visit(
      [](auto member) -> std::pair<std::int64_t, std::int64_t> {
        using T = typename FieldType<decltype(member)>::type;
        // bool counts as integral in the standard library, so it is excluded by name; otherwise a
        // number row storing into a bool would pass as a field with the range 0 to 1.
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          return {static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                  static_cast<std::int64_t>(std::numeric_limits<T>::max())};
        } else {
          // Low above high marks the pair as no range at all; the ASSERT_LE in the table test
          // relies on that order.
          return {1, 0};  // not a number
        }
      },
      field);
}

TEST(SettingsTable, EveryRowHasANameItsFieldHoldsItsRangeAndNamesAreUnique) {
  // Options and variables share one set, and insert reports false in second for a name that is
  // already there.
  std::set<std::string_view> names;
  for (const Setting& row : SettingsTable()) {
    SCOPED_TRACE(std::string(row.option) + " " + std::string(row.env));
    // Either name may be empty, for a row that belongs to one host alone, but a row without both
    // could never be set.
    EXPECT_FALSE(row.option.empty() && row.env.empty());
    EXPECT_FALSE(row.help.empty());
    EXPECT_FALSE(row.arg.empty());
    if (!row.option.empty()) {
      EXPECT_TRUE(row.option.starts_with("--"));
      EXPECT_TRUE(names.insert(row.option).second);
    }
    if (!row.env.empty()) {
      EXPECT_TRUE(row.env.starts_with("CORVANE_"));
      EXPECT_TRUE(names.insert(row.env).second);
    }
    const auto [low, high] = FieldRange(row.field);
    switch (row.kind) {
      case SettingKind::kNumber:
        // Being an ASSERT, this ends the test at the first such row, before the row's bounds are
        // compared with the meaningless pair 1 and 0.
        ASSERT_LE(low, high) << "a number row stores into a field that is not a number";
        EXPECT_LE(row.low, row.high);
        // Whatever passes the row's check fits the field: no value is cut when stored.
        EXPECT_GE(row.low, low);
        EXPECT_LE(row.high, high);
        break;
      case SettingKind::kChoice:
        EXPECT_FALSE(row.words.empty());
        break;
      default:
        // Every kind besides numbers and choices must store into a string. A new kind with another
        // field type fails here until it has its own case.
        EXPECT_TRUE(std::holds_alternative<std::string HostSettings::*>(row.field));
    }
  }
}

// Each case: the value and whether it is taken; both hosts, through the option and through
// the variable of the same row.
struct Case {
  const char* option;
  const char* env;  // nullptr: corvane-serve only
  const char* value;
  std::int64_t expect;  // the value stored; -99: refused
};

// Names the fields by hand instead of asking the table, so a row that points at the wrong field is
// noticed. A number case for another option needs a line here too.
std::int64_t Stored(const HostSettings& s, std::string_view option) {
  if (option == "--max-body") return s.max_body;
  if (option == "--max-memory") return s.max_memory;
  if (option == "--max-file-size") return s.limits.max_file_size;
  if (option == "--max-parts") return s.limits.max_parts;
  if (option == "--max-fields-size") return s.limits.max_fields_size;
  if (option == "--port") return s.port;
  if (option == "--threads") return s.threads;
  if (option == "--script-timeout") return s.script_timeout;
  if (option == "--read-block-size") return s.read_block_size;
  if (option == "--spool-memory") return s.spool_memory;
  // ADD_FAILURE records the failure and goes on; the fatal macros return without a value and so
  // cannot be used in a function that returns one.
  ADD_FAILURE() << "no field for " << option;
  return 0;
}

// Must differ from every value a case expects to be stored; -1 would not do, since
// --script-timeout takes it.
constexpr std::int64_t kRefused = -99;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// The large numbers are chosen for what wrapping would make of them. -17179869183G is -(2^34 - 1)
// * 2^30, which modulo 2^64 is 2^30, a believable 1 GiB. 9007199254740992M is 2^53 * 2^20 = 2^73,
// which would wrap to 0. 4294967297 threads is 2^32 + 1, which cut to 32 bits would be 1. Pairs
// such as 16T and 17T, or 65535 and 65536, pin a limit from both sides.
const Case kNumberCases[] = {
    // The suffix arithmetic: no value wraps, in either direction.
    {"--max-body", "CORVANE_MAX_BODY", "-17179869183G", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "-8589934592G", kRefused},
    {"--max-memory", nullptr, "-9007199254740992M", kRefused},
    {"--max-memory", nullptr, "9007199254740992M", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "9223372036854775807K", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "99999999999999999999", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "-1", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "-0", 0},
    // What is not a whole number.
    {"--max-body", "CORVANE_MAX_BODY", "", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "G", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "1.5G", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "10X", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "0x10", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "+5", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", " 5", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "5 ", kRefused},
    {"--max-body", "CORVANE_MAX_BODY", "1GG", kRefused},
    // Sizes past 2 GiB, and the suffixes in either case.
    {"--max-file-size", "CORVANE_MAX_FILE_SIZE", "8G", 8 * kGiB},
    {"--max-file-size", "CORVANE_MAX_FILE_SIZE", "1t", std::int64_t{1} << 40},
    {"--max-file-size", "CORVANE_MAX_FILE_SIZE", "16T", std::int64_t{16} << 40},
    {"--max-file-size", "CORVANE_MAX_FILE_SIZE", "17T", kRefused},
    {"--max-memory", nullptr, "1T", std::int64_t{1} << 40},
    {"--max-body", "CORVANE_MAX_BODY", "16k", 16384},
    {"--max-body", "CORVANE_MAX_BODY", "4096", 4096},
    {"--max-body", "CORVANE_MAX_BODY", "8G", 8 * kGiB},
    {"--max-body", "CORVANE_MAX_BODY", "2147483648", 2147483648},
    // Beyond the field's type or the row's range.
    {"--port", nullptr, "65536", kRefused},
    {"--port", nullptr, "65535", 65535},
    {"--port", nullptr, "1K", kRefused},  // no suffixes on a port
    {"--threads", nullptr, "0", kRefused},
    {"--threads", nullptr, "4294967297", kRefused},
    {"--script-timeout", "CORVANE_SCRIPT_TIMEOUT", "-1", -1},
    {"--script-timeout", "CORVANE_SCRIPT_TIMEOUT", "-2", kRefused},
    {"--read-block-size", nullptr, "63", kRefused},
    {"--read-block-size", nullptr, "1G", kRefused},
    {"--read-block-size", nullptr, "64K", 65536},
    {"--max-parts", "CORVANE_MAX_PARTS", "2147483648", kRefused},
    {"--max-parts", "CORVANE_MAX_PARTS", "10K", 10240},
    {"--max-fields-size", "CORVANE_MAX_FIELDS_SIZE", "64M", 64 << 20},
    {"--max-fields-size", "CORVANE_MAX_FIELDS_SIZE", "-8M", kRefused},
};

TEST(Settings, NumbersAreCheckedForSignOverflowAndRangeInArgumentsAndEnvironment) {
  for (const Case& c : kNumberCases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    const char* argv[] = {"corvane-serve", c.option, c.value};
    const SettingsRead arg = ReadArguments(3, argv);
    if (c.expect == kRefused) {
      EXPECT_NE(arg.error.find(c.option), std::string::npos) << arg.error;
      // The quotes make this check meaningful for the empty value as well, where the message has
      // to contain ''.
      EXPECT_NE(arg.error.find(std::string("'") + c.value + "'"), std::string::npos) << arg.error;
    } else {
      EXPECT_EQ(arg.error, "");
      EXPECT_EQ(Stored(arg.settings, c.option), c.expect);
    }
    // The same with "=".
    const std::string joined = std::string(c.option) + "=" + c.value;
    // The array holds only a pointer into joined, so that string has to be a named variable that
    // outlives the call.
    const char* argv_joined[] = {"corvane-serve", joined.c_str()};
    const SettingsRead arg_joined = ReadArguments(2, argv_joined);
    // Equal errors cover both outcomes: empty when the value is taken, the same message when it is
    // refused. For the empty value the argument ends in "=", which has to count as an empty value
    // and not as a missing one.
    EXPECT_EQ(arg_joined.error, arg.error);
    if (!c.env) continue;
    // Only the variable under test is set; nullptr for every other name means unset. The
    // string_view makes this a comparison of characters, not of pointers.
    const SettingsRead env = ReadEnvironment([&](const char* name) -> const char* {
      return std::string_view(name) == c.env ? c.value : nullptr;
    });
    // The empty value is the one case where the hosts differ: refused as an argument, ignored as a
    // variable.
    if (c.expect == kRefused && *c.value) {
      EXPECT_NE(env.error.find(c.env), std::string::npos) << env.error;
    } else if (c.expect == kRefused) {
      EXPECT_EQ(env.error, "");  // an empty variable is an unset one
    } else {
      EXPECT_EQ(env.error, "");
      EXPECT_EQ(Stored(env.settings, c.option), c.expect);
    }
  }
}

// Has its own test because this row has no option, while the number cases are driven by one. "2T"
// is well formed and fails on its size alone.
TEST(Settings, SpoolThresholdFromTheEnvironmentIsRefusedWhenMalformed) {
  for (const char* bad : {"abc", "-1", "1Q", "1.5M", "2T"}) {
    SCOPED_TRACE(bad);
    const SettingsRead read = ReadEnvironment([&](const char* name) -> const char* {
      return std::string_view(name) == "CORVANE_SPOOL_THRESHOLD" ? bad : nullptr;
    });
    EXPECT_NE(read.error.find("CORVANE_SPOOL_THRESHOLD"), std::string::npos) << read.error;
  }
  const SettingsRead read = ReadEnvironment([](const char* name) -> const char* {
    return std::string_view(name) == "CORVANE_SPOOL_THRESHOLD" ? "8M" : nullptr;
  });
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.settings.spool_threshold, 8 << 20);
}

TEST(Settings, ChoicesTakeTheirWordsInAnyCase) {
  const char* argv[] = {"corvane-serve", "--log-format", "JSON", "--charset", "ISO-8859-1"};
  const SettingsRead read = ReadArguments(5, argv);
  EXPECT_EQ(read.error, "");
  EXPECT_TRUE(read.settings.log_json);
  // ISO-8859-1 is taken as another name for latin1, although the error message below offers only
  // utf-8 and latin1.
  EXPECT_EQ(read.settings.charset, report::Charset::kLatin1);
  const char* bad[] = {"corvane-serve", "--charset", "ebcdic"};
  EXPECT_EQ(ReadArguments(3, bad).error, "--charset takes utf-8 or latin1, not 'ebcdic'");
}

TEST(Settings, UnknownOptionsMissingValuesAndHostsOwnRows) {
  const char* unknown[] = {"corvane-serve", "--max-bodies", "1"};
  EXPECT_EQ(ReadArguments(3, unknown).error, "unknown option --max-bodies");
  const char* missing[] = {"corvane-serve", "--port"};
  EXPECT_EQ(ReadArguments(2, missing).error, "missing value for --port");
  // A variable of corvane-cgi is no option of corvane-serve, and the other way round.
  const char* cgi_only[] = {"corvane-serve", "--spool-threshold", "1"};
  EXPECT_EQ(ReadArguments(3, cgi_only).error, "unknown option --spool-threshold");
  const SettingsRead env = ReadEnvironment([](const char* name) -> const char* {
    return std::string_view(name) == "CORVANE_PORT" ? "garbage" : nullptr;
  });
  // The garbage is not even looked at, because the port has no variable in the table.
  EXPECT_EQ(env.error, "");
  const char* help[] = {"corvane-serve", "--port", "1", "--help", "--bogus"};
  // Help has to be reported even though an unknown option follows it.
  EXPECT_TRUE(ReadArguments(5, help).help);
}

// Gives each test a fresh directory with one plain file in it, so that a path can be a directory,
// a missing entry or something that is not a directory.
class SettingsDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/corvane-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/plain-file";
    FILE* f = std::fopen(file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // The file goes first because rmdir removes only an empty directory. A test that creates
  // anything else in dir_ must remove it itself.
  void TearDown() override {
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_, file_;
};

TEST_F(SettingsDirectories, SpoolAndSaveDirectoriesAreCheckedAtStart) {
  const std::string missing = dir_ + "/missing";
  struct {
    const char* option;
    const char* env;
    std::string value;
    bool taken;
  } cases[] = {
      {"--spool-dir", "CORVANE_SPOOL_DIR", dir_, true},
      {"--spool-dir", "CORVANE_SPOOL_DIR", missing, false},
      {"--spool-dir", "CORVANE_SPOOL_DIR", file_, false},
      {"--save", "CORVANE_SAVE_DIR", dir_, true},
      {"--save", "CORVANE_SAVE_DIR", missing, false},
      {"--save", "CORVANE_SAVE_DIR", file_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const char* argv[] = {"corvane-serve", c.option, c.value.c_str()};
    const SettingsRead arg = ReadArguments(3, argv);
    const SettingsRead env = ReadEnvironment([&](const char* name) -> const char* {
      return std::string_view(name) == c.env ? c.value.c_str() : nullptr;
    });
    if (c.taken) {
      EXPECT_EQ(arg.error, "");
      EXPECT_EQ(env.error, "");
    } else {
      // Only the prefix is compared: the name the user wrote, whether option or variable, and the
      // path. The reason after the colon is left open.
      EXPECT_TRUE(arg.error.starts_with(std::string(c.option) + " " + c.value + ": ")) << arg.error;
      EXPECT_TRUE(env.error.starts_with(std::string(c.env) + " " + c.value + ": ")) << env.error;
    }
  }
}

TEST_F(SettingsDirectories, TheDefaultSpoolDirectoryIsCheckedToo) {
  const char* old = std::getenv("TMPDIR");
  // Copied at once, since a later setenv may invalidate the text getenv pointed to. After that,
  // old serves only to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  const char* argv[] = {"corvane-serve"};
  const SettingsRead read = ReadArguments(1, argv);
  ::setenv("TMPDIR", dir_.c_str(), 1);
  // A second read in the same process sees the new TMPDIR, so the default has to be worked out at
  // each read and not once at start.
  const SettingsRead fine = ReadArguments(1, argv);
  old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  // The message names --spool-dir although nobody passed it, which tells the user what to set.
  EXPECT_TRUE(read.error.starts_with("--spool-dir " + dir_ + "/missing: ")) << read.error;
  EXPECT_EQ(fine.error, "");
  EXPECT_EQ(fine.settings.spool_dir, dir_);
}

TEST(SettingsRead, AFlagStandsAloneAndARepeatedListAddsUp) {
  const char* argv[] = {"corvane-serve", "--s3-path-style", "--port", "0",
                        "--forward-header", "X-Tenant", "--forward-header=X-Trace,X-Span"};
  const SettingsRead on = ReadArguments(7, argv);
  ASSERT_TRUE(on.error.empty()) << on.error;
  EXPECT_TRUE(on.settings.s3_path_style);
  EXPECT_EQ(on.settings.port, 0);  // the flag took no value from the next argument
  // Repeated values are joined with a comma in the order given: X-Tenant, then X-Trace,X-Span as
  // one piece.
  EXPECT_EQ(on.settings.forward_headers, "X-Tenant,X-Trace,X-Span");
  const char* off_argv[] = {"corvane-serve", "--s3-path-style", "--s3-path-style=off"};
  // The later occurrence wins, and a flag takes a value only when it is joined with "=".
  EXPECT_FALSE(ReadArguments(3, off_argv).settings.s3_path_style);
  const char* bad_argv[] = {"corvane-serve", "--s3-path-style=maybe"};
  EXPECT_NE(ReadArguments(2, bad_argv).error.find("--s3-path-style"), std::string::npos);
}

TEST(SettingsHelp, ListsEachHostsRowsWithTheirDefaults) {
  const std::string options = OptionsHelp();
  const std::string environment = EnvironmentHelp();
  for (const Setting& row : SettingsTable()) {
    if (!row.option.empty()) {
      // A flag's arg text follows its name directly, while other rows have a space between. The
      // two leading spaces tie the match to the start of an entry, not to a mention inside a help
      // sentence.
      EXPECT_NE(options.find("  " + std::string(row.option) + (row.flag ? "" : " ") +
                             std::string(row.arg)),
                std::string::npos)
          << row.option;
    }
    if (!row.env.empty()) {
      EXPECT_NE(environment.find("  " + std::string(row.env) + " "), std::string::npos) << row.env;
    }
  }
  // This covers the help sentences too: a double dash anywhere in the environment text fails, as
  // does a variable name in the options text below.
  EXPECT_EQ(environment.find("--"), std::string::npos);  // corvane-cgi's help names no options
  EXPECT_EQ(options.find("CORVANE_"), std::string::npos);
  // Defaults as the struct has them, in the unit a person writes them.
  EXPECT_NE(options.find("(default " + FormatSize(HostSettings{}.max_body) + ")"),
            std::string::npos);
  // Some defaults are another setting. Each help names it in its own host's terms, the option here
  // and the variable in the next check.
  EXPECT_NE(options.find("(default --max-body)"), std::string::npos);
  EXPECT_NE(environment.find("CORVANE_MAX_BODY)"), std::string::npos);  // MAX_FILE_SIZE's default
  EXPECT_NE(environment.find("CORVANE_SPOOL_THRESHOLD"), std::string::npos);
  for (const std::string& text : {options, environment}) {
    std::size_t start = 0;
    while (start < text.size()) {
      // The walk relies on every line, the last included, ending in a newline. The width is
      // counted in bytes without that newline.
      const std::size_t end = text.find('\n', start);
      EXPECT_LE(end - start, 92u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

// A suffix is used only when nothing is lost: 1536 is 1.5K and stays plain, 16384 is 16 * 1024 and
// becomes 16K, and 3 * 2^30 is 3G rather than 3072M. Zero divides by every unit and is still shown
// bare.
TEST(SettingsHelp, SizesAreShownWithTheLargestExactSuffix) {
  EXPECT_EQ(FormatSize(0), "0");
  EXPECT_EQ(FormatSize(1000), "1000");
  EXPECT_EQ(FormatSize(1536), "1536");
  EXPECT_EQ(FormatSize(16384), "16K");
  EXPECT_EQ(FormatSize(std::int64_t{1} << 20), "1M");
  EXPECT_EQ(FormatSize(std::int64_t{3} << 30), "3G");
  EXPECT_EQ(FormatSize(std::int64_t{16} << 40), "16T");
}

}  // namespace
}  // namespace corvane::host
