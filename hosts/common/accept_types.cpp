#include "accept_types.h"

#include <magic.h>

#include <algorithm>
#include <cctype>

#include "render.h"
#include "report/upload_report.h"

namespace corvane::host {
namespace {

// What libmagic reads of each file: enough for the formats it knows by their first bytes
// (office documents in zip containers need the most).
constexpr std::size_t kHeadBytes = 64 * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$&-^_.+").find(c) !=
                                                            std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A declared or detected type without its parameters, in lower case: "image/png".
std::string BareType(std::string_view type) {
  return Lower(Trim(type.substr(0, type.find(';'))));
}

// The file name's extension in lower case, without the dot; "" when it has none.
std::string ExtensionOf(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return Lower(name.substr(dot + 1));
}

// The three readings of libmagic, each a cookie of its own, made once per thread (a cookie
// is not to be shared between threads).
class Magic {
 public:
  Magic()
      : type_(Open(MAGIC_MIME_TYPE)), extensions_(Open(MAGIC_EXTENSION)), words_(Open(MAGIC_NONE)) {}
  ~Magic() {
    for (magic_t m : {type_, extensions_, words_})
      if (m) magic_close(m);
  }
  Magic(const Magic&) = delete;
  Magic& operator=(const Magic&) = delete;

  bool works() const noexcept { return type_ && extensions_ && words_; }
  const std::string& error() const noexcept { return error_; }

  std::string Type(const std::vector<std::uint8_t>& head) const { return Read(type_, head); }
  // "jpeg/jpg/jpe/jfif"; "???" when libmagic knows none.
  std::vector<std::string> Extensions(const std::vector<std::uint8_t>& head) const {
    std::vector<std::string> out;
    const std::string words = Read(extensions_, head);
    std::string_view all = words;
    while (!all.empty()) {
      const std::size_t slash = all.find('/');
      const std::string_view one = all.substr(0, slash);
      if (!one.empty() && one != "???") out.push_back(Lower(one));
      if (slash == std::string_view::npos) break;
      all.remove_prefix(slash + 1);
    }
    return out;
  }
  std::string Words(const std::vector<std::uint8_t>& head) const { return Read(words_, head); }

 private:
  magic_t Open(int flags) {
    magic_t m = magic_open(flags | MAGIC_ERROR);
    if (!m) {
      error_ = "libmagic could not be opened";
      return nullptr;
    }
    if (magic_load(m, nullptr) != 0) {
      const char* why = magic_error(m);
      error_ = std::string("libmagic's database could not be loaded: ") +
               (why ? why : "no reason given");
      magic_close(m);
      return nullptr;
    }
    return m;
  }
  static std::string Read(magic_t m, const std::vector<std::uint8_t>& head) {
    if (!m) return {};
    const char* got = magic_buffer(m, head.data(), head.size());
    return got ? got : "";
  }

  std::string error_;
  magic_t type_, extensions_, words_;
};

const Magic& ThreadMagic() {
  thread_local const Magic magic;
  return magic;
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::optional<AcceptTypes> AcceptTypes::Parse(std::string_view list, std::string& error) {
  AcceptTypes accept;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view raw = Trim(list.substr(0, comma));
    if (!raw.empty()) {
      const std::string entry = Lower(raw);
      const std::size_t slash = entry.find('/');
      if (entry.front() == '.' && IsToken(std::string_view(entry).substr(1)) &&
          entry.find('/') == std::string::npos) {
        accept.extensions_.push_back(entry.substr(1));
      } else if (slash != std::string::npos &&
                 ((IsToken(entry.substr(0, slash)) &&
                   (IsToken(entry.substr(slash + 1)) || entry.substr(slash + 1) == "*")) ||
                  entry == "*/*")) {
        accept.types_.push_back(entry);
      } else {
        error = "'" + std::string(raw) +
                "' is neither a MIME type or pattern (image/png, image/*) nor an extension (.pdf)";
        return std::nullopt;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return accept;
}

bool AcceptTypes::MagicWorks(std::string& error) {
  const Magic& magic = ThreadMagic();
  if (!magic.works()) error = magic.error();
  return magic.works();
}

std::string AcceptTypes::Describe() const {
  std::string out;
  for (const std::string& t : types_) out += (out.empty() ? "" : ", ") + t;
  for (const std::string& e : extensions_) out += (out.empty() ? "." : ", .") + e;
  return out;
}

std::optional<TypeRefusal> AcceptTypes::Check(const Upload& upload) const {
  if (takes_all()) return std::nullopt;
  const auto type_matches = [&](const std::string& type) {
    if (type.empty()) return false;
    const std::size_t slash = type.find('/');
    return std::any_of(types_.begin(), types_.end(), [&](const std::string& entry) {
      if (entry == type || entry == "*/*") return true;
      return entry.ends_with("/*") && slash != std::string::npos &&
             type.compare(0, slash + 1, entry, 0, entry.size() - 1) == 0;
    });
  };
  const Magic& magic = ThreadMagic();
  for (const UploadFile& file : upload.Files()) {
    if (report::IsEmptyFileInput(file)) continue;
    const std::string declared = BareType(DisplayText(file.MimeType()));
    const std::string extension = ExtensionOf(DisplayText(file.FileName()));
    const std::vector<std::uint8_t> head = report::FileHead(file, kHeadBytes);
    const std::string detected = BareType(magic.Type(head));
    const std::vector<std::string> detected_extensions = magic.Extensions(head);

    const bool generic = declared.empty() || declared == "application/octet-stream";
    const bool claim =
        generic ? extension.empty() || Contains(extensions_, extension) ||
                      Contains(detected_extensions, extension)
                : type_matches(declared) || (!extension.empty() && Contains(extensions_, extension));
    const bool content =
        type_matches(detected) ||
        std::any_of(detected_extensions.begin(), detected_extensions.end(),
                    [&](const std::string& e) { return Contains(extensions_, e); });
    if (claim && content) continue;

    TypeRefusal refusal{file.Name(), file.FileName(), declared, detected, magic.Words(head), {}, {}, {}};
    // libmagic's words may quote the file (a title, a name inside it): printable ASCII only.
    for (char& c : refusal.description)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    if (refusal.description.size() > 80)
      refusal.description = refusal.description.substr(0, 77) + "...";
    const std::string sent = generic ? (declared.empty() ? "sent without a type"
                                                         : "sent as " + declared + " (any data)")
                                     : "sent as " + declared;
    std::string taken = "its content is " + (detected.empty() ? "unknown" : detected);
    if (!refusal.description.empty() && refusal.description != detected)
      taken += " (" + refusal.description + ")";
    refusal.headline = "The file \"" + DisplayText(file.FileName()) + "\" (field \"" +
                       DisplayText(file.Name()) + "\") is not of a type this server takes.";
    refusal.reason = "It was " + sent + " and " + taken + "; this server takes " + Describe() + ".";
    refusal.message = refusal.headline + " " + refusal.reason;
    return refusal;
  }
  return std::nullopt;
}

}  // namespace corvane::host
