/*
 * Checks port settings and converts them between PortConfig and the fixed-width PORT_DATA_1
 * record. The way in is strict: portConfigFromData copies the fields and hands back a port only if
 * isUsable accepts it. The way out is lenient: portDataFromConfig fills in what fits and reports
 * no failure. Nothing here keeps state or touches the port store.
 */
#include "port_config.h"

#include <winerror.h>

#include <algorithm>
#include <cstring>

namespace tcpmon {
namespace {

constexpr uint16_t kRawDefaultPort = 9100;
constexpr uint16_t kLprDefaultPort = 515;

bool hasControlCharacter(const std::u16string& text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); });
}

// A fixed-width field's text; nothing when it fills the field without a NUL,
// since taking it would cut it into a different text.
template <size_t N>
std::optional<std::u16string> fieldText(const WCHAR (&field)[N]) {
  const WCHAR* end = std::find(field, field + N, u'\0');
  if (end == field + N) return std::nullopt;
  return std::u16string(field, end);
}

template <size_t N>
bool putField(WCHAR (&field)[N], const std::u16string& text) {
  // One place is needed for the terminator: a field of 64 takes up to 63 characters, and a longer
  // text leaves the field untouched.
  if (text.size() >= N) return false;
  std::copy(text.begin(), text.end(), field);
  field[text.size()] = u'\0';
  return true;
}

}  // namespace

uint16_t PortConfig::tcpPort() const {
  // isUsable refuses numbers above 0xFFFF, so for a port it accepts the cast loses nothing.
  if (portNumber != 0) return static_cast<uint16_t>(portNumber);
  return protocol == PROTOCOL_LPR_TYPE ? kLprDefaultPort : kRawDefaultPort;
}

bool isUsable(const PortConfig& c) {
  // A backslash separates registry keys, so it would turn the name into a path. The length limit
  // leaves room for the terminator.
  if (c.name.empty() || c.name.size() >= MAX_PORTNAME_LEN || c.name.find(u'\\') != std::u16string::npos ||
      hasControlCharacter(c.name))
    return false;
  if (c.protocol != PROTOCOL_RAWTCP_TYPE && c.protocol != PROTOCOL_LPR_TYPE) return false;
  if (c.address().empty() || hasControlCharacter(c.hostName) || hasControlCharacter(c.ipAddress)) return false;
  if (c.portNumber > 0xFFFF) return false;
  // A line feed in the queue would end the receive-job line early. Raw ports skip this test, since
  // they do not use the queue.
  if (c.protocol == PROTOCOL_LPR_TYPE &&
      (c.queue.empty() || hasControlCharacter(c.queue) || c.queue.find(u' ') != std::u16string::npos))
    return false;
  return !hasControlCharacter(c.snmpCommunity);
}

std::optional<PortConfig> portConfigFromData(const BYTE* data, DWORD size, DWORD* error) {
  *error = ERROR_INVALID_PARAMETER;
  // The error is set before the first test, so each early return reports ERROR_INVALID_PARAMETER;
  // it is cleared only once the port has passed isUsable.
  if (!data || size < sizeof(PORT_DATA_1)) return std::nullopt;
  PORT_DATA_1 in;
  std::memcpy(&in, data, sizeof in);  // the caller's bytes need not be aligned
  if (in.dwVersion != 1) return std::nullopt;
  auto name = fieldText(in.sztPortName), host = fieldText(in.sztHostAddress),
       community = fieldText(in.sztSNMPCommunity), queue = fieldText(in.sztQueue), ip = fieldText(in.sztIPAddress);
  if (!name || !host || !community || !queue || !ip) return std::nullopt;
  PortConfig config;
  config.name = *name;
  config.protocol = in.dwProtocol;
  config.version = in.dwVersion;
  config.hostName = *host;
  config.ipAddress = *ip;
  config.portNumber = in.dwPortNumber;
  config.queue = *queue;
  config.snmpCommunity = *community;
  config.snmpEnabled = in.dwSNMPEnabled;
  config.snmpIndex = in.dwSNMPDevIndex;
  config.doubleSpool = in.dwDoubleSpool;
  if (!isUsable(config)) return std::nullopt;
  *error = ERROR_SUCCESS;
  return config;
}

PORT_DATA_1 portDataFromConfig(const PortConfig& c) {
  PORT_DATA_1 out{};
  // Values from the registry may be longer than the record's fields; a text
  // that does not fit is left empty rather than cut.
  putField(out.sztPortName, c.name);
  // The version of the record's layout, whatever c.version holds.
  out.dwVersion = 1;
  out.dwProtocol = c.protocol;
  out.cbSize = sizeof(PORT_DATA_1);
  putField(out.sztHostAddress, c.hostName);
  putField(out.sztSNMPCommunity, c.snmpCommunity);
  out.dwDoubleSpool = c.doubleSpool;
  putField(out.sztQueue, c.queue);
  putField(out.sztIPAddress, c.ipAddress);
  out.dwPortNumber = c.portNumber;
  out.dwSNMPEnabled = c.snmpEnabled;
  out.dwSNMPDevIndex = c.snmpIndex;
  return out;
}

}  // namespace tcpmon
