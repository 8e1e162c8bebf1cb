// The billing conversation with a server (ClientBilling): whether billing
// is on (command 50), the dialog's texts (46), the code tree and searches
// (49), checking a code (47), committing or cancelling it (48) and asking
// for help (31 "CBHELP"). One object per dialog or page, used by one thread
// at a time; each request runs on a command object of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/trans/tray_records.h"

namespace velmora::client {

class ClientBilling {
 public:
  // Throws std::invalid_argument "No serverIp", "No token" or "Invalid
  // server port", checked in that order.
  ClientBilling(std::string serverAddress, uint16_t port, std::string token);

  // The enabled byte is 0 when the request failed.
  bool isBillingEnabled(uint8_t& enabled, std::u16string& suggestedCode, bool& preselect);
  // The code text always; the caption and body only for a dialog the user
  // opened (a server's message brings its own).
  bool getJobBillingTexts(bool fromUser, std::u16string& code, std::u16string& caption, std::u16string& body);

  // The children of a node (0: the top level) or the codes a search finds;
  // the count is 0 when the request failed.
  bool getBrowseCodes(uint32_t parent, size_t& count);
  bool searchCodes(const std::u16string& text, size_t& count);
  // The entries of the last browse or search, last first; nothing when all
  // were taken.
  std::optional<trans::BillingCodeEntry> takeEntry();

  // `validity` is not sent for a code of this job only.
  bool validateCode(const std::u16string& code, bool thisJobOnly, const std::u16string& validity,
                    const std::string& jobReference);
  void getValidation(bool& valid, std::u16string& message, std::u16string& code) const;
  // Sent only after a positive validation.
  bool setJobCode(const std::string& jobReference);
  bool cancelJobCode(const std::string& jobReference);
  bool requestHelp();

 private:
  bool fetchCodes(uint8_t mode, const std::u16string& filter, uint32_t parent, size_t& count);

  const std::string serverAddress_;
  const uint16_t port_;
  const std::string token_;
  std::vector<trans::BillingCodeEntry> entries_;
  size_t takePosition_ = 0;
  bool valid_ = false;
  std::u16string validationMessage_;
  std::u16string validationCode_;
};

// The validity sent with a code: the number, a blank and the unit, the unit
// in English when it is one of the unit names shown (in the user's
// language), else as typed.
std::u16string validityText(const std::u16string& number, const std::u16string& unit);

}  // namespace velmora::client
