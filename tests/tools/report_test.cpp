// The shared JSON report: escaping, SHA-256 and base64 against published vectors, safe file
// names and saving, and the JSON of whole runs (done, failed, failed before the run began).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "report/upload_report.h"

namespace corvane::report {
namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view s) {
  return Sha256Hex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string B64(std::string_view s) {
  return Base64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::vector<std::uint8_t> BytesOf(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory under the test's temp dir, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-report-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category());
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(JsonString, EscapesEachCharacterAsItsCodePoint) {
  struct Case {
    Text in;
    std::string out;
  } cases[] = {
      {u"", R"("")"},
      {u"Holiday", R"("Holiday")"},
      {u"say \"hi\"", R"("say \"hi\"")"},
      {u"C:\\dir", R"("C:\\dir")"},
      {u"a\r\nb\tc", R"("a\r\nb\tc")"},
      {u"\b\f", R"("\b\f")"},
      {Text(u"\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {u"~\x7f", R"("~\u007f")"},
      {u"\u00e9", R"("\u00e9")"},              // a body byte 0xE9
      {u"\u00c3\u00a9", R"("\u00c3\u00a9")"},  // UTF-8 for e-acute, as two body bytes
      {u"\u20ac\uffff", R"("\u20ac\uffff")"},
      {u"</script>", R"("</script>")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.out;
}

TEST(JsonMember, DecodesByteTextWithTheCharset) {
  struct Case {
    Text byte_text;
    Charset charset;
    std::string out;
  } cases[] = {
      {u"Zo\u00c3\u00ab", Charset::kUtf8, "\"k\": \"Zo\xc3\xab\""},  // UTF-8 for e-diaeresis
      {u"Zo\u00c3\u00ab", Charset::kLatin1, R"("k": "Zo\u00c3\u00ab")"},
      {u"\u00e6\u0097\u00a5", Charset::kUtf8, "\"k\": \"\xe6\x97\xa5\""},  // a CJK character
      {u"a\"\\\t\u007f", Charset::kUtf8, R"("k": "a\"\\\t\u007f")"},
      // Not UTF-8: U+FFFD for each bad byte, and the exact bytes alongside.
      {u"caf\u00e9", Charset::kUtf8, "\"k\": \"caf\xef\xbf\xbd\", \"k_bytes\": \"Y2Fm6Q==\""},
      {u"\u00c0\u00af", Charset::kUtf8,  // an overlong '/'
       "\"k\": \"\xef\xbf\xbd\xef\xbf\xbd\", \"k_bytes\": \"wK8=\""},
      {u"\u00ed\u00a0\u0080", Charset::kUtf8,  // a UTF-16 surrogate
       "\"k\": \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\", \"k_bytes\": \"7aCA\""},
      // Text wider than a byte did not come from a body: as code points.
      {u"\u20ac", Charset::kUtf8, R"("k": "\u20ac")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonMember("k", c.byte_text, c.charset), c.out) << c.out;
}

TEST(Sha256, MatchesThePublishedVectors) {
  EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesHashLikeTheWhole) {
  // Every length around the padding borders (55, 56, 63, 64 bytes), fed in uneven pieces.
  std::string data;
  for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    Sha256 hash;
    for (std::size_t done = 0, step = 1; done < n; done += step, step = step * 2 + 1) {
      hash.Update(p + done, std::min(step, n - done));
    }
    std::array<std::uint8_t, 32> digest = hash.Finish();
    std::string hex;
    for (std::uint8_t b : digest) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    EXPECT_EQ(hex, Sha256Hex(p, n)) << "length " << n;
  }
}

TEST(Base64, MatchesTheRfcVectors) {
  EXPECT_EQ(B64(""), "");
  EXPECT_EQ(B64("f"), "Zg==");
  EXPECT_EQ(B64("fo"), "Zm8=");
  EXPECT_EQ(B64("foo"), "Zm9v");
  EXPECT_EQ(B64("foob"), "Zm9vYg==");
  EXPECT_EQ(B64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(B64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(B64(std::string("\xff\xfe\x00\x3e\x3f", 5)), "//4APj8=");
}

TEST(SafeBaseName, KeepsOnlyAPlainBaseName) {
  struct Case {
    Text in;
    std::string out;
  } cases[] = {
      {u"a.txt", "a.txt"},
      {u"../../etc/passwd", "passwd"},
      {u"C:\\dir\\a.txt", "a.txt"},
      {u"/abs/path/b.png", "b.png"},
      {u"mixed/dir\\c.doc", "c.doc"},
      {u".hidden", "hidden"},
      {u"...", "upload.bin"},
      {u"..", "upload.bin"},
      {u"", "upload.bin"},
      {u"dir/", "upload.bin"},
      {u"a\r\nb\x01.txt", "ab.txt"},
      {u"\x7f", "upload.bin"},
      {u"caf\u00c3\u00a9.txt", "caf\xc3\xa9.txt"},  // UTF-8 bytes come back as they were sent
      {u"x\u20ac", "x_"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeBaseName(c.in), c.out) << c.out;
}

TEST(SafeBaseName, ShortensLongNamesKeepingTheExtension) {
  std::string name = SafeBaseName(Text(1000, u'n') + u".jpg");
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
}

TEST(SafeBaseName, ShortensUtf8NamesBetweenCharactersOnly) {
  // Sequences of 2, 3 and 4 bytes, shifted by 0 to 3 ASCII bytes, so that the cut at 200
  // bytes meets every place inside a sequence.
  for (std::string sequence : {"Ã«", "æ¥", "ð·"}) {
    for (int shift = 0; shift < 4; ++shift) {
      std::string sent(static_cast<std::size_t>(shift), 'a');
      while (sent.size() < 400) sent += sequence;
      for (const char* ext : {"", ".jpeg"}) {
        SCOPED_TRACE(testing::Message() << sequence.size() << "-byte, shift " << shift << ext);
        const std::string name = SafeBaseName(ByteText(sent + ext));
        EXPECT_TRUE(IsValidUtf8(name)) << name;
        EXPECT_LE(name.size(), 200u);
        EXPECT_GT(name.size(), 200u - sequence.size());
        EXPECT_TRUE(name.ends_with(ext));
      }
    }
  }
}

TEST(SaveFile, WritesTheBytesUnderTheSafeNameInsideTheDirectory) {
  TempDir dir;
  std::string path =
      SaveFile(dir.path().string(), u"../../etc/passwd", BytesOf(std::string("x\0y", 3)));
  EXPECT_EQ(fs::path(path), dir.path() / "passwd");
  EXPECT_EQ(ReadAll(path), std::string("x\0y", 3));
  // Nothing appeared beside the directory.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "passwd") &&
               fs::last_write_time(dir.path().parent_path() / "passwd") >=
                   fs::last_write_time(path));
}

// A taken name gets "-" and twelve hex digits before its extension.
std::string Saved(const std::string& dir, TextView name, std::string_view bytes) {
  return fs::path(SaveFile(dir, name, BytesOf(bytes))).filename().string();
}

TEST(SaveFile, ClashesGetASuffixedNameAndNothingIsOverwritten) {
  TempDir dir;
  const std::string d = dir.path().string();
  EXPECT_EQ(Saved(d, u"a.txt", "1"), "a.txt");
  const std::string second = Saved(d, u"x/a.txt", "2");
  EXPECT_TRUE(std::regex_match(second, std::regex("a-[0-9a-f]{12}\\.txt"))) << second;
  EXPECT_EQ(Saved(d, u"", "3"), "upload.bin");
  const std::string dots = Saved(d, u"..", "4");
  EXPECT_TRUE(std::regex_match(dots, std::regex("upload-[0-9a-f]{12}\\.bin"))) << dots;
  EXPECT_EQ(Saved(d, u"README", "5"), "README");
  const std::string readme = Saved(d, u"README", "6");
  EXPECT_TRUE(std::regex_match(readme, std::regex("README-[0-9a-f]{12}"))) << readme;
  EXPECT_EQ(ReadAll(dir.path() / "a.txt"), "1");
  EXPECT_EQ(ReadAll(dir.path() / second), "2");
}

TEST(SaveFile, ManyFilesOfOneNameAllGetNamesOfTheirOwn) {
  // Past the old limit of numbered tries the names kept coming in O(1) each.
  TempDir dir;
  const std::string d = dir.path().string();
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) names.insert(Saved(d, u"e.txt", std::to_string(i)));
  EXPECT_EQ(names.size(), 500u);
  EXPECT_EQ(static_cast<std::size_t>(
                std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())),
            500u);
}

TEST(SaveFile, DoesNotFollowALinkPlantedInTheDirectory) {
  TempDir dir, outside;
  const fs::path target = outside.path() / "victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, dir.path() / "victim");
  std::string path = SaveFile(dir.path().string(), u"victim", BytesOf("evil"));
  EXPECT_TRUE(
      std::regex_match(fs::path(path).filename().string(), std::regex("victim-[0-9a-f]{12}")))
      << path;
  EXPECT_EQ(ReadAll(target), "keep");
}

// The hash, base64 and saved copy of a file read piece by piece (from the spool, across
// several reader pieces whose sizes are not multiples of three) equal those of its whole bytes.
TEST(FileBytes, PieceByPieceEqualsTheWholeBytesFromTheSpool) {
  TempDir dir;
  std::string data(3 * UploadFile::kChunk + 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  for (std::size_t i = 0; i + 1 < data.size(); ++i)  // no line breaks: no boundary inside
    if (data[i] == '\r') data[i] = 'r';
  // One byte past a piece: the base64 of the bytes left over from one piece and the next.
  std::vector<std::string> contents = {
      data, data.substr(0, UploadFile::kChunk + 1), "", "a", "ab", "abc", "abcd"};
  std::string body;
  for (const std::string& c : contents)
    body += "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" + c +
            "\r\n";
  body += "--b--\r\n";
  SetThreadSpoolSettings(SpoolSettings{1000, dir.path().string()});
  BufferRequest request(BytesOf(body));
  Upload upload;
  upload.Read(request);
  SetThreadSpoolSettings(std::nullopt);
  const std::vector<UploadFile> files = upload.Files();
  ASSERT_EQ(files.size(), contents.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(contents[i].size());
    EXPECT_EQ(FileSha256(files[i]), Hex(contents[i]));
    EXPECT_EQ(FileBase64(files[i]), B64(contents[i]));
    const std::vector<std::uint8_t> head = FileHead(files[i], 10);
    EXPECT_EQ(std::string(head.begin(), head.end()), contents[i].substr(0, 10));
  }
  EXPECT_EQ(ReadAll(SaveFile(dir.path().string(), u"big.bin", files[0])), data);
}

TEST(SaveFile, EmptyContentMakesAnEmptyFile) {
  TempDir dir;
  std::string path = SaveFile(dir.path().string(), u"e.txt", {});
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(SaveFile, AMissingDirectoryFailsWithItsName) {
  TempDir dir;
  const std::string missing = (dir.path() / "nope").string();
  try {
    SaveFile(missing, u"a.txt", BytesOf("1"));
    FAIL() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

// One run of a body through an Upload behind an in-memory request, as the tools do it.
std::string RunJson(HostRequest& request, const Options& options = {},
                    std::int32_t block_size = 0) {
  Upload upload;
  if (block_size) upload.SetReadBlockSize(block_size);
  try {
    upload.Read(request);
  } catch (const Failure& failure) {
    return UploadJson(upload, &failure, options);
  }
  return UploadJson(upload, nullptr, options);
}
std::string RunJson(std::string_view body, const Options& options = {},
                    std::int32_t block_size = 0) {
  BufferRequest request(BytesOf(body));
  return RunJson(request, options, block_size);
}

// A request whose client is gone: every read fails, the first one included.
class BrokenRequest : public HostRequest {
 public:
  std::int64_t TotalBytes() override { return 500; }
  std::vector<std::uint8_t> BinaryRead(std::int32_t&) override {
    throw Failure(-2147467259, u"Host", u"The client disconnected");
  }
};

// A small file, last in a body, and the body's end.
const std::string kFileAndEnd =
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"pic\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "abc\r\n"
    "--AaB03x--\r\n";

const std::string kFieldAndFile =
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Caf\xc3\xa9 \"1\"\r\n" +
    kFileAndEnd;

TEST(UploadJson, ListsFieldsAndFilesOfACompletedRun) {
  EXPECT_EQ(RunJson(kFieldAndFile),
            "{\"status\": -4, \"size\": 186, "
            "\"fields\": [{\"name\": \"title\", \"value\": \"Caf\xc3\xa9 \\\"1\\\"\"}], "
            "\"files\": [{\"name\": \"pic\", \"filename\": \"a.txt\", \"mimetype\": "
            "\"text/plain\", \"size\": 3, \"sha256\": "
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}], "
            "\"error\": null}");
}

TEST(UploadJson, SavedAsIsTheNameOnDiskInTheCharset) {
  // "Zoë.jpg" as a browser sends it from a UTF-8 page: the e-diaeresis as two bytes.
  const std::string body =
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"pic\"; filename=\"Zo\xc3\xab.jpg\"\r\n"
      "\r\n"
      "abc\r\n"
      "--AaB03x--\r\n";
  struct Case {
    Charset charset;
    std::string saved_as;
  } cases[] = {
      {Charset::kUtf8, "\"saved_as\": \"Zo\xc3\xab.jpg\""},
      {Charset::kLatin1, R"("saved_as": "Zo\u00c3\u00ab.jpg")"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string json = RunJson(body, {.save_dir = dir.path().string(), .charset = c.charset});
    EXPECT_NE(json.find(c.saved_as), std::string::npos) << json;
    EXPECT_EQ(ReadAll(dir.path() / "Zo\xc3\xab.jpg"), "abc");
  }
}

TEST(UploadJson, AFailedRunSavesNoneOfItsFiles) {
  TempDir dir;
  // A file, then a field, then a wrong closing delimiter: the file is filed, the run fails.
  const std::string body =
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"pic\"; filename=\"a.txt\"\r\n"
      "\r\n"
      "abc\r\n"
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n"
      "\r\n" +
      std::string(200, 't') + "\r\n--AaB03x++\r\n";
  const std::string json = RunJson(body, {.save_dir = dir.path().string()}, 64);
  EXPECT_NE(json.find("\"status\": -2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"filename\": \"a.txt\""), std::string::npos) << json;
  EXPECT_EQ(json.find("saved_as"), std::string::npos) << json;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UploadJson, ContentAndSaveDirectoryAddTheirMembers) {
  TempDir dir;
  std::string json =
      RunJson(kFieldAndFile, {.include_content = true, .save_dir = dir.path().string()});
  EXPECT_NE(json.find("\"content\": \"YWJj\""), std::string::npos) << json;
  // The name within the directory, never the server's path.
  EXPECT_NE(json.find("\"saved_as\": \"a.txt\""), std::string::npos) << json;
  EXPECT_EQ(json.find(dir.path().string()), std::string::npos) << json;
  EXPECT_EQ(ReadAll(dir.path() / "a.txt"), "abc");
}

// A file input left empty next to a real file, as a browser sends it.
const std::string kEmptyInputAndFile =
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"none\"; filename=\"\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "\r\n" +
    kFileAndEnd;

TEST(UploadJson, AnEmptyFileInputIsMarkedAndNeverSaved) {
  TempDir dir;
  const std::string json = RunJson(kEmptyInputAndFile, {.save_dir = dir.path().string()});
  EXPECT_NE(json.find("\"filename\": \"\", \"mimetype\": \"application/octet-stream\", "
                      "\"size\": 0, \"sha256\": "
                      "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\", "
                      "\"empty\": true}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"empty\": true", json.find("a.txt")), std::string::npos) << json;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
}

TEST(UploadJson, AFileThatCannotBeSavedIsReportedWithoutFailingTheAnswer) {
  TempDir dir;
  const std::string missing = (dir.path() / "gone").string();
  BufferRequest request(BytesOf(kFieldAndFile));
  Upload upload;
  upload.Read(request);
  std::size_t unsaved = 0;
  const std::string json = UploadJson(upload, nullptr, {.save_dir = missing}, &unsaved);
  EXPECT_EQ(unsaved, 1u);
  EXPECT_NE(json.find("\"save_error\": \"No such file or directory\""), std::string::npos) << json;
  // The answer lists the rest and never names the server's directory.
  EXPECT_NE(json.find("{\"name\": \"title\""), std::string::npos) << json;
  EXPECT_EQ(json.find(missing), std::string::npos) << json;
}

TEST(UploadJson, AFailureInTheParserKeepsThePartsFiledBeforeIt) {
  std::string body = kFieldAndFile;
  body.replace(body.size() - 4, 2, "++");  // a wrong closing delimiter
  // Blocks of 64 file the field before the last block shows the wrong ending.
  std::string json = RunJson(body, {}, 64);
  EXPECT_NE(json.find("\"status\": -2"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\": \"title\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"error\": {\"number\": "), std::string::npos) << json;
  EXPECT_EQ(json.find("\"error\": null"), std::string::npos) << json;
}

TEST(UploadJson, AFailureBeforeTheRunBeganListsNothing) {
  BrokenRequest request;
  std::string json = RunJson(request);
  EXPECT_EQ(json.substr(0, 52), "{\"status\": 0, \"size\": 0, \"fields\": [], \"files\": [], ")
      << json;
  EXPECT_NE(json.find("\"error\": {\"number\": "), std::string::npos) << json;
}

}  // namespace
}  // namespace corvane::report
