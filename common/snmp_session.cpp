// GET requests over net-snmp's single-session API, which keeps each
// session's state to itself, so that queries on several threads share
// nothing. The library's full start-up (configuration files, MIB files,
// persistent state) is never run: a client of plain v1 and v2c GETs needs
// none of it, and none of it may depend on the machine's SNMP setup.
#include "common/snmp_session.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

void keepLibraryToItself() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  });
}

SnmpSession::Failure failureOf(int status) {
  const char* text = snmp_api_errstring(status);
  return {status, text ? text : ""};
}

SnmpSession::Failure sessionFailure(void* handle) {
  int libraryErrno = 0, snmpErrno = 0;
  char* text = nullptr;
  snmp_sess_error(handle, &libraryErrno, &snmpErrno, &text);
  SnmpSession::Failure failure = failureOf(snmpErrno);
  if (text) {
    failure.text = text;
    free(text);  // the library allocates the text with malloc
  }
  return failure;
}

// The value of a decoded binding, read only within the length the library
// decoded, whatever the agent claimed.
SnmpBinding bindingOf(const netsnmp_variable_list& variable) {
  SnmpBinding binding;
  binding.type = variable.type;
  switch (variable.type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      if (variable.val.integer && variable.val_len >= sizeof(long)) binding.integer = *variable.val.integer;
      break;
    case ASN_COUNTER64:
      if (variable.val.counter64 && variable.val_len >= sizeof(counter64))
        binding.counter64 = (uint64_t{variable.val.counter64->high} << 32) | (variable.val.counter64->low & 0xFFFFFFFFu);
      break;
    case ASN_OCTET_STR:
    case ASN_BIT_STR:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
      if (variable.val.string) binding.bytes.assign(variable.val.string, variable.val.string + variable.val_len);
      break;
    case ASN_OBJECT_ID:
      if (variable.val.objid) {
        const size_t count = variable.val_len / sizeof(oid);
        for (size_t i = 0; i < count; ++i) binding.oid.push_back(static_cast<uint32_t>(variable.val.objid[i]));
      }
      break;
    default:
      break;
  }
  return binding;
}

}  // namespace

std::unique_ptr<SnmpSession> SnmpSession::open(const Target& target, Failure* failure) {
  keepLibraryToItself();
  std::string peer = "udp:";
  for (size_t i = 0; i < target.address.size(); ++i) peer += (i ? "." : "") + std::to_string(target.address[i]);
  peer += ":" + std::to_string(target.port);
  std::vector<u_char> community(target.community.begin(), target.community.end());

  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = target.v1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
  settings.peername = peer.data();
  settings.community = community.data();
  settings.community_len = community.size();
  // The time-out goes in hundredths of a second, as the agent settings
  // give it; the library counts microseconds.
  settings.timeout = static_cast<long>(target.timeoutMs / 10) * 10000;
  settings.retries = kSnmpRetries;
  void* handle = snmp_sess_open(&settings);
  if (!handle) {
    int libraryErrno = 0, snmpErrno = 0;
    char* text = nullptr;
    snmp_error(&settings, &libraryErrno, &snmpErrno, &text);
    *failure = failureOf(snmpErrno);
    if (text) {
      failure->text = text;
      free(text);
    }
    return nullptr;
  }
  return std::unique_ptr<SnmpSession>(new SnmpSession(handle));
}

SnmpSession::~SnmpSession() { snmp_sess_close(handle_); }

bool SnmpSession::get(const std::vector<uint32_t>& requested, std::optional<SnmpBinding>* first, Failure* failure) {
  if (requested.empty() || requested.size() > MAX_OID_LEN) {
    *failure = failureOf(SNMPERR_BAD_NAME);
    return false;
  }
  std::vector<oid> name(requested.begin(), requested.end());
  netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
  snmp_add_null_var(request, name.data(), name.size());
  netsnmp_pdu* response = nullptr;
  // The request is freed by the library in every case.
  const int status = snmp_sess_synch_response(handle_, request, &response);
  if (status != STAT_SUCCESS || !response) {
    *failure = sessionFailure(handle_);
    if (response) snmp_free_pdu(response);
    return false;
  }
  const bool ok = response->errstat == SNMP_ERR_NOERROR;
  if (!ok) {
    failure->status = static_cast<int32_t>(response->errstat);
    failure->text = snmp_errstring(static_cast<int>(response->errstat));
  } else if (response->variables) {
    *first = bindingOf(*response->variables);
  } else {
    first->reset();
  }
  snmp_free_pdu(response);
  return ok;
}
