/*
 * Turns each billing question of the dialogs into one request on a fresh trans::CHUXCommClass,
 * sent with the kept token; a request counts as successful only when it ends with trans::kDone.
 * Two results outlive their request: the fetched entries, which takeEntry hands out, and the last
 * validation, which getValidation copies and setJobCode tests. A browse or search therefore has to
 * come before takeEntry, and validateCode before setJobCode.
 */
#include "billing_conversation.h"

#include <stdexcept>

#include "common/trans/chux_comm_class.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "server_messages.h"

namespace velmora::client {
namespace {

constexpr uint8_t kBrowse = 0;
constexpr uint8_t kSearch = 1;
constexpr uint8_t kCommit = 1;
constexpr uint8_t kCancel = 0;
constexpr char kHelpCommand[] = "CBHELP";

std::u16string textOf(const trans::ServerText& text) { return displayServerText(text, u""); }

}  // namespace

ClientBilling::ClientBilling(std::string serverAddress, uint16_t port, std::string token)
    : serverAddress_(std::move(serverAddress)), port_(port), token_(std::move(token)) {
  // The members are tested, not the parameters, which have been moved from by now.
  if (serverAddress_.empty()) throw std::invalid_argument("No serverIp");
  if (token_.empty()) throw std::invalid_argument("No token");
  if (port_ == 0) throw std::invalid_argument("Invalid server port");
}

bool ClientBilling::isBillingEnabled(uint8_t& enabled, std::u16string& suggestedCode, bool& preselect) {
  trans::CHUXCommClass server(serverAddress_, port_);
  trans::BillingInfo info;
  if (server.getBillingInfo(token_, info) != trans::kDone) {
    // On failure only the enabled byte is written; the other two outputs keep what the caller put
    // there.
    enabled = 0;
    return false;
  }
  enabled = info.enabled;
  suggestedCode = info.suggestedCode;
  preselect = info.preselect;
  return true;
}

bool ClientBilling::getJobBillingTexts(bool fromUser, std::u16string& code, std::u16string& caption,
                                       std::u16string& body) {
  trans::CHUXCommClass server(serverAddress_, port_);
  trans::JobBillingTexts texts;
  if (server.queryServerTexts(token_, texts) != trans::kDone) return false;
  code = textOf(texts.code);
  if (fromUser) {
    caption = textOf(texts.caption);
    body = textOf(texts.body);
  }
  return true;
}

bool ClientBilling::fetchCodes(uint8_t mode, const std::u16string& filter, uint32_t parent, size_t& count) {
  // Entries of an earlier browse or search that were not taken yet are lost here.
  entries_.clear();
  trans::CHUXCommClass server(serverAddress_, port_);
  const bool fetched = server.getBillingCodes(token_, mode, filter, parent, entries_) == trans::kDone;
  // A list cut short is no list.
  if (!fetched) entries_.clear();
  // One past the next entry to hand out: with three entries it starts at 3, takeEntry returns
  // indexes 2, 1 and 0, then nothing.
  count = takePosition_ = entries_.size();
  return fetched;
}

bool ClientBilling::getBrowseCodes(uint32_t parent, size_t& count) { return fetchCodes(kBrowse, u"", parent, count); }

bool ClientBilling::searchCodes(const std::u16string& text, size_t& count) { return fetchCodes(kSearch, text, 0, count); }

std::optional<trans::BillingCodeEntry> ClientBilling::takeEntry() {
  if (takePosition_ == 0) return std::nullopt;
  return entries_[--takePosition_];
}

// The stored verdict, message and code are replaced only once the server has answered, so a caller
// must look at the return value before it reads them.
bool ClientBilling::validateCode(const std::u16string& code, bool thisJobOnly, const std::u16string& validity,
                                 const std::string& jobReference) {
  trans::CHUXCommClass server(serverAddress_, port_);
  trans::BillingValidation validation;
  const trans::BillingCodeRequest request{
      .token = token_, .code = code, .jobReference = jobReference, .validity = thisJobOnly ? u"" : validity};
  if (server.validateBillingCode(request, validation) != trans::kDone) return false;
  valid_ = validation.valid;
  validationMessage_ = textOf(validation.message);
  validationCode_ = textOf(validation.code);
  return true;
}

void ClientBilling::getValidation(bool& valid, std::u16string& message, std::u16string& code) const {
  valid = valid_;
  message = validationMessage_;
  code = validationCode_;
}

// The request names the job but no code. False means either no positive validation, with nothing
// sent, or a failed request.
bool ClientBilling::setJobCode(const std::string& jobReference) {
  if (!valid_) return false;
  trans::CHUXCommClass server(serverAddress_, port_);
  return server.setBillingCode(token_, jobReference, kCommit) == trans::kDone;
}

bool ClientBilling::cancelJobCode(const std::string& jobReference) {
  trans::CHUXCommClass server(serverAddress_, port_);
  return server.setBillingCode(token_, jobReference, kCancel) == trans::kDone;
}

bool ClientBilling::requestHelp() {
  trans::CHUXCommClass server(serverAddress_, port_);
  return server.sendClientCommand(token_, kHelpCommand, 0) == trans::kDone;
}

// If the hours unit is shown as "Stunden", "2" and "Stunden" give "2 hours", while "2" and
// "Wochen" stay "2 Wochen". The comparison is exact, so other case or extra blanks count as typed
// text.
std::u16string validityText(const std::u16string& number, const std::u16string& unit) {
  static const struct {
    unsigned shownName;
    const char16_t* word;
  } kUnits[] = {{ids::kStringMinutes, u"minutes"}, {ids::kStringHours, u"hours"}, {ids::kStringDays, u"days"}};
  for (const auto& known : kUnits)
    if (unit == loadResourceString(known.shownName)) return number + u" " + known.word;
  return number + u" " + unit;
}

}  // namespace velmora::client
