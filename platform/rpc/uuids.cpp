// UUIDs over libuuid. A GUID keeps its first three fields as integers, so
// the bytes of libuuid's big-endian form are assembled field by field.
#include <platform/text.h>
#include <rpcdce.h>
#include <winerror.h>

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The shifts give the same integers on any host: bytes 95 93 f6 74 become Data1 0x9593f674. The
// last eight bytes are a plain array in a GUID and are copied in order.
UUID fromBytes(const uuid_t bytes) {
  UUID out;
  out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out.Data4, bytes + 8, 8);
  return out;
}

std::string format(const UUID& u) {
  // 32 digits, 4 hyphens and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.Data1, u.Data2, u.Data3,
                u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly the 8-4-4-4-12 form without braces, in either case of digits. The output is
// written only after the whole text has passed.
RPC_STATUS parse(const std::string& text, UUID* out) {
  if (text.size() != 36) return RPC_S_INVALID_STRING_UUID;
  uuid_t bytes;
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    // Each group has an even number of digits, so a pair read from i never straddles a hyphen, and
    // the length check keeps i + 1 inside the text. The 32 digits fill the 16 bytes exactly.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return RPC_S_INVALID_STRING_UUID;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return RPC_S_INVALID_STRING_UUID;
    bytes[byte++] = static_cast<unsigned char>(high * 16 + low);
    i += 2;
  }
  *out = fromBytes(bytes);
  return RPC_S_OK;
}

}  // namespace

RPC_STATUS UuidCreate(UUID* Uuid) {
  if (!Uuid) return ERROR_INVALID_PARAMETER;
  uuid_t bytes;
  // libuuid sets the version 4 and variant bits itself.
  uuid_generate_random(bytes);
  *Uuid = fromBytes(bytes);
  return RPC_S_OK;
}

RPC_STATUS UuidCreateNil(UUID* NilUuid) {
  if (!NilUuid) return ERROR_INVALID_PARAMETER;
  *NilUuid = UUID{};
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) {
  if (!Uuid || !StringUuid) return ERROR_INVALID_PARAMETER;
  const std::string text = format(*Uuid);
  // The caller owns this array and gives it back through RpcStringFreeA, whose delete[] must match
  // this new[]. The nothrow form lets a failed allocation become a status code.
  auto* out = new (std::nothrow) unsigned char[text.size() + 1];
  if (!out) return ERROR_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), text.size() + 1);
  *StringUuid = out;
  return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) {
  if (!Uuid || !StringUuid) return ERROR_INVALID_PARAMETER;
  const std::u16string text = platform::toUtf16(format(*Uuid));
  // Released by RpcStringFreeW; the copy below counts bytes, hence the factor of sizeof(WCHAR).
  auto* out = new (std::nothrow) WCHAR[text.size() + 1];
  if (!out) return ERROR_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  *StringUuid = out;
  return RPC_S_OK;
}

RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid) {
  if (!Uuid) return ERROR_INVALID_PARAMETER;
  if (!StringUuid) return UuidCreateNil(Uuid);
  return parse(reinterpret_cast<const char*>(StringUuid), Uuid);
}

RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) {
  if (!Uuid) return ERROR_INVALID_PARAMETER;
  if (!StringUuid) return UuidCreateNil(Uuid);
  const std::u16string_view text(StringUuid, platform::wideLength(StringUuid));
  // Refusing non-ASCII units before the conversion keeps one byte per character, so the length and
  // hyphen positions in parse() still match the caller's text.
  for (char16_t c : text)
    if (c > 0x7F) return RPC_S_INVALID_STRING_UUID;
  return parse(platform::toUtf8(text), Uuid);
}

// A pointer to a null string succeeds, since delete[] accepts null. Clearing the caller's pointer
// makes a repeated call harmless.
RPC_STATUS RpcStringFreeA(RPC_CSTR* String) {
  if (!String) return ERROR_INVALID_PARAMETER;
  delete[] *String;
  *String = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* String) {
  if (!String) return ERROR_INVALID_PARAMETER;
  delete[] *String;
  *String = nullptr;
  return RPC_S_OK;
}
