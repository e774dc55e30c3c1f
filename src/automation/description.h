// The published face described once: every dual interface as a table of its members in slot
// order (name, kind, DISPID, hidden flag, help text, argument and result types, and the call
// into the component), plus the library, its classes and the TamrelStatus enumeration.
// GetIDsOfNames, Invoke, the vtable thunks and the type information all read these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "automation/com_api.h"
#include "platform/runtime/variant.h"

namespace corvane::automation {

// The published interfaces, in the order of the type library.
enum class InterfaceId : std::uint8_t { Tamrel, Form, Files, File, Stream, Fields, Field, Content };
inline constexpr std::size_t kInterfaceCount = 8;

// What passes through an argument or a result.
enum class ValueType : std::uint8_t {
  Void,     // nothing (the result of a put)
  Long,     // LONG, 32-bit signed
  Boolean,  // VARIANT_BOOL
  Text,     // BSTR
  Variant,  // VARIANT
  Bytes,    // SAFEARRAY(unsigned char)
  Object,   // one of our dual interfaces (MemberInfo::result_interface)
  Unknown,  // IUnknown: the enumerator
};

enum class MemberKind : std::uint8_t { Get, Put, Method };

struct ParamInfo {
  std::u16string_view name;
  ValueType type = ValueType::Void;  // Void: the member takes no argument
  bool by_ref = false;
  bool optional = false;
};

// The member's behaviour: `args` holds one value per parameter (0 or 1 here), already in the
// declared type (a Long as an int32, a Text as text, a Variant as it came, Missing when an
// optional one was left out). Failures leave as exceptions.
using MemberCall = Variant (*)(Object& self, const Variant* args);

struct MemberInfo {
  std::u16string_view name;
  MemberKind kind;
  DISPID dispid;
  bool hidden = false;
  std::u16string_view help = {};  // empty: none
  ParamInfo param = {};
  ValueType result = ValueType::Void;
  InterfaceId result_interface = InterfaceId::Tamrel;  // meaningful when result is Object
  MemberCall call = nullptr;
};

struct InterfaceInfo {
  InterfaceId id;
  std::u16string_view name;        // "_Tamrel"
  std::u16string_view class_name;  // "Tamrel"
  std::u16string_view class_help;  // the coclass's help text
  const IID* iid;
  const CLSID* clsid;
  bool creatable;
  std::span<const MemberInfo> members;
};

struct EnumConstant {
  std::u16string_view name;
  std::int32_t value;
};

struct EnumInfo {
  std::u16string_view name;
  std::u16string_view help;
  std::span<const EnumConstant> constants;
};

struct LibraryInfo {
  std::u16string_view name;
  std::u16string_view help;
  const GUID* libid;
  WORD major, minor;
  LCID lcid;
};

const LibraryInfo& Library() noexcept;
std::span<const InterfaceInfo> Interfaces() noexcept;
const InterfaceInfo& Describe(InterfaceId id) noexcept;
const EnumInfo& StatusEnum() noexcept;

// Names compare without regard to (ASCII) case, as automation clients expect.
bool SameName(std::u16string_view a, std::u16string_view b) noexcept;

// The slot (0-based, after IDispatch's seven) of a member; usable in constant expressions,
// where a name that is not in the table fails to compile.
consteval std::size_t SlotOf(std::span<const MemberInfo> members, std::u16string_view name,
                             MemberKind kind) {
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].name == name && members[i].kind == kind) return i;
  throw "no such member";  // not a constant expression: compilation stops here
}

}  // namespace corvane::automation
